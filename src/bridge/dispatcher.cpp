/*
 * Carries each page request to its handler. decide_origin sorts the URL as local or remote. A
 * wrong invoke key is reported through the rate-limited KeyMismatchLog and gets no answer. The
 * access tables are read under their mutex to admit or refuse the command. split_command then
 * sends "plugin:" commands to a registered service, and every other command goes to the
 * application's handler. Any other refusal goes back through the responder.
 */
#include "src/bridge/dispatcher.h"

#include <cstdio>

#include "src/model/protocol.h"

namespace tamble {

void CustomSchemeRegistry::add(std::string scheme, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_.insert_or_assign(std::move(scheme), std::move(handler));
}

bool CustomSchemeRegistry::contains(std::string_view scheme) const {
  std::lock_guard lock(mutex_);
  return handlers_.find(scheme) != handlers_.end();
}

CommandOrigin decide_origin(const DispatchContext& ctx, Url url) {
  // Only the literal host "localhost" counts; an app-scheme URL with any other host goes on to the
  // later tests.
  if (url.scheme == ctx.app_scheme && url.host && *url.host == "localhost") return CommandOrigin::local();

  // Without a front-end location the app scheme's own address stands in for
  // it, which the first test has already admitted.
  if (ctx.front_end_location) {
    const Url& front = *ctx.front_end_location;
    if (url.scheme == front.scheme && url.host == front.host && url.port == front.port) return CommandOrigin::local();
  }

  if (ctx.custom_schemes->contains(url.scheme)) return CommandOrigin::local();
  return CommandOrigin::remote(std::move(url));
}

bool invoke_keys_match(std::string_view expected, std::string_view received) {
  // Every byte of the expected key is looked at whatever the received text
  // holds, so the time taken says nothing about how much of it was right.
  unsigned char diff = expected.size() == received.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char theirs = i < received.size() ? static_cast<unsigned char>(received[i]) : 0;
    diff |= static_cast<unsigned char>(expected[i]) ^ theirs;
  }
  return diff == 0;
}

std::optional<std::string> KeyMismatchLog::on_mismatch(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Say the last line went out at 0 s and wrong keys come at 0.3 s and 0.6 s: both are only
  // counted. One at 1.2 s writes a line ending "(2 more since the last such line)" and resets the
  // count.
  if (last_line_ && now - *last_line_ < std::chrono::seconds(1)) {
    ++unreported_;
    return std::nullopt;
  }
  std::string line = "page request ignored: its invoke key did not match";
  if (unreported_) line += " (" + std::to_string(unreported_) + " more since the last such line)";
  last_line_ = now;
  unreported_ = 0;
  return line;
}

void KeyMismatchLog::report() {
  std::optional<std::string> line = on_mismatch(Clock::now());
  if (!line) return;
  *line += '\n';
  std::fputs(line->c_str(), stderr);
  std::fflush(stderr);
}

SplitCommand split_command(std::string_view full) {
  constexpr std::string_view kPrefix = "plugin:";
  // Without the "plugin:" prefix, is_service stays false and the text is an application command.
  // "plugin:fs|read|x" gives service "fs" and command "read", and "plugin:fs" gives an empty
  // command.
  if (!full.starts_with(kPrefix)) return {};
  std::string_view rest = full.substr(kPrefix.size());
  SplitCommand split;
  split.is_service = true;
  auto bar = rest.find('|');
  split.service = rest.substr(0, bar);
  if (bar != std::string_view::npos) {
    std::string_view after = rest.substr(bar + 1);
    split.command = after.substr(0, after.find('|'));
  }
  return split;
}

namespace {

std::string label_of_window(const WebviewHandle& webview) {
  WindowPtr window = webview.window();
  return window ? window->label() : std::string();
}

void reject(Responder& responder, std::string_view command, const PageRequest& request, std::string_view message) {
  responder(command, Outcome::failure_text(message), request.callback, request.error);
}

}  // namespace

void dispatch_bridge_request(const DispatchContext& ctx, const WebviewPtr& webview, PageRequest request,
                             Responder responder) {
  CommandOrigin origin = decide_origin(ctx, std::move(request.url));

  if (!invoke_keys_match(ctx.invoke_key, request.key)) {
    ctx.key_mismatches->report();
    // No answer is sent: the responder is dropped unused.
    return;
  }

  bool admitted = false;
  bool app_command_check = false;
  {
    std::lock_guard lock(*ctx.tables_mutex);
    const AccessControlTables& tables = *ctx.tables;
    bool denied = false;
    // A deny entry whose origin rule admits this origin refuses the command, whatever the allow
    // entries say. Allow entries are checked only when no deny entry matched.
    if (auto it = tables.denied_commands.find(request.command); it != tables.denied_commands.end()) {
      for (const AccessEntry& entry : it->second) {
        if (origin_rule_admits(entry.origin, origin)) {
          denied = true;
          break;
        }
      }
    }
    if (!denied)
      admitted = has_allowed_entry(tables, request.command, label_of_window(*webview), webview->label(), origin);
    // The flag is copied out so that the lock is released before any handler runs.
    app_command_check = tables.app_command_check;
  }

  const std::string& full = request.command;
  SplitCommand split = split_command(full);

  // Service commands and remote origins always need an allow entry. Local application commands
  // need one only when app_command_check is set. The channel-fetch command is never checked.
  bool enforced = split.is_service || origin.kind == CommandOrigin::Kind::kRemote || app_command_check;
  if (full == protocol::kChannelFetchCommand) enforced = false;
  if (enforced && !admitted) {
    reject(responder, full, request, "Command " + full + " not allowed by ACL");
    return;
  }

  Invocation invocation;
  invocation.full_command = full;
  invocation.body = std::move(request.body);
  invocation.headers = std::move(request.headers);
  invocation.webview = webview;
  invocation.callback = request.callback;
  invocation.error = request.error;
  invocation.responder = std::move(responder);

  if (split.is_service) {
    invocation.command = std::string(split.command);
    // The service is found under the registry's lock and handed the request
    // after it is released: a command it carries out at once may cause a
    // window event, whose delivery takes that lock again.
    std::function<bool(ShellHandle&, Invocation&)> route;
    bool found = ctx.services->with_service(split.service, [&](Service& service) { route = service.route; });
    if (!found)
      invocation.reject("plugin " + std::string(split.service) + " not found");
    else if (!(route && route(*ctx.shell, invocation)))
      invocation.reject("Command " + invocation.command + " not found");
    return;
  }

  invocation.command = full;
  // With no handler set, every application command is rejected as not found.
  bool served = ctx.app_command_handler && ctx.app_command_handler(*ctx.shell, invocation);
  if (!served) invocation.reject("Command " + full + " not found");
}

}  // namespace tamble
