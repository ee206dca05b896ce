// The window-state part of the global page API: window.__TAMBLE__.windowState
// restores and saves the windows' size, position and state.
(function () {
  'use strict';

  const api = window.__TAMBLE__;
  if (!api) return;

  const StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
  });

  function invoke(command, args) {
    return api.core.invoke('plugin:window-state|' + command, args);
  }

  // Restores the state of the window `label` from the state file.
  function restoreState(label, flags) {
    return invoke('restore_state', { label: label, flags: flags === undefined ? StateFlags.ALL : flags });
  }

  // Restores the state of the page's own window.
  function restoreStateCurrent(flags) {
    return restoreState(window.__TAMBLE_INTERNALS__.metadata.currentWindow.label, flags);
  }

  // Writes the state of every window to the state file.
  function saveWindowState(flags) {
    return invoke('save_window_state', { flags: flags === undefined ? StateFlags.ALL : flags });
  }

  // The state file's name.
  function filename() {
    return invoke('filename', {});
  }

  Object.defineProperty(api, 'windowState', {
    value: Object.freeze({
      StateFlags: StateFlags,
      restoreState: restoreState,
      restoreStateCurrent: restoreStateCurrent,
      saveWindowState: saveWindowState,
      filename: filename,
    }),
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
