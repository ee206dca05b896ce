// Drag regions: a primary-button press on an element marked with
// data-tamble-drag-region moves the window (a double press asks to toggle
// maximize). The walk goes from the pressed element outward:
//   - a clickable element without the attribute ends it: no drag;
//   - "false": no drag; "deep": drag, for the whole subtree;
//   - "" or "true": drag only when that element itself was pressed;
//   - any other value, or no attribute: look at the next element.
const attribute = 'data-tamble-drag-region';
const clickableTags = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
const clickableRoles = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

function isClickable(element) {
  if (clickableTags.includes(element.tagName)) return true;
  if (element.hasAttribute('contenteditable') && element.getAttribute('contenteditable') !== 'false') return true;
  if (element.hasAttribute('tabindex') && element.getAttribute('tabindex') !== '-1') return true;
  const role = element.getAttribute('role');
  return role !== null && clickableRoles.includes(role);
}

function inDragRegion(event) {
  const path = event.composedPath();
  const target = path[0];
  for (const element of path) {
    if (!(element instanceof HTMLElement)) continue;
    const value = element.getAttribute(attribute);
    if (value === null) {
      if (isClickable(element)) return false;
      continue;
    }
    if (value === 'false') return false;
    if (value === 'deep') return true;
    if (value === '' || value === 'true') return element === target;
  }
  return false;
}

document.addEventListener('mousedown', function (event) {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
  if (!inDragRegion(event)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
  window.__TAMBLE_INTERNALS__.invoke(command);
});
