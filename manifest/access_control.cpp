/*
 * Builds the compiled-in access tables and answers lookups against them.
 * build_access_control_tables compiles the "main" window glob and two remote origin rules (the
 * front-end host and the bare domain), forms three entries (local, www, bare) and inserts a copy
 * of that list under each of the six window commands. A lookup finds the command's list, then for
 * each entry checks the origin rule before the label globs. find_allowed_entries returns pointers
 * into the tables, so the tables must outlive its result.
 */
#include "manifest/access_control.h"

#include <algorithm>
#include <array>

#include "manifest/site.h"

namespace tamble {

namespace {

// The window commands the page may send, in the order they are inserted
// (which is also their byte order).
constexpr std::array<std::string_view, 6> kAllowedWindowCommands = {
    "plugin:window|close",    "plugin:window|hide",           "plugin:window|is_maximized",
    "plugin:window|minimize", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
};

// The only window glob any grant carries; web-view globs stay empty, so the window label alone
// decides.
constexpr std::string_view kMainWindowGlob = "main";

// An empty glob list yields false, which is why an entry with no globs of either kind admits
// nothing.
bool any_glob_matches(const std::vector<LabelGlob>& globs, std::string_view label) {
  return std::ranges::any_of(globs, [&](const LabelGlob& glob) { return match_glob(glob, label); });
}

}  // namespace

// The URL is left default; a local origin's URL is never read.
CommandOrigin CommandOrigin::local() { return CommandOrigin{Kind::kLocal, Url{}}; }

CommandOrigin CommandOrigin::remote(Url url) { return CommandOrigin{Kind::kRemote, std::move(url)}; }

OriginRule OriginRule::local() { return OriginRule{}; }

// On a compile failure its error is returned and no rule is made; the compiled pattern goes into a
// shared_ptr so that every copy of the rule shares it.
Result<OriginRule> OriginRule::remote(std::string_view pattern_text) {
  Result<UrlPattern> compiled = compile_url_pattern(pattern_text);
  if (!compiled.ok()) return compiled.error();
  OriginRule rule;
  rule.kind = Kind::kRemote;
  rule.pattern_text = std::string(pattern_text);
  rule.pattern = std::make_shared<const UrlPattern>(std::move(compiled).value());
  return rule;
}

// A new key is inserted and yields nullopt; an existing key has its list swapped for `entries`,
// and the old list is returned, so a second insert under one command returns the first list.
std::optional<std::vector<AccessEntry>> insert_allowed_command(CommandTable& commands, std::string command,
                                                               std::vector<AccessEntry> entries) {
  auto it = commands.find(command);
  if (it == commands.end()) {
    commands.emplace(std::move(command), std::move(entries));
    return std::nullopt;
  }
  std::vector<AccessEntry> previous = std::exchange(it->second, std::move(entries));
  return previous;
}

bool origin_rule_admits(const OriginRule& rule, const CommandOrigin& origin) {
  switch (rule.kind) {
    case OriginRule::Kind::kLocal:
      return origin.kind == CommandOrigin::Kind::kLocal;
    case OriginRule::Kind::kRemote:
      // A local request never reaches a URL pattern.
      return origin.kind == CommandOrigin::Kind::kRemote && rule.pattern &&
             match_url_pattern(*rule.pattern, origin.url);
  }
  // Reached only for a kind value outside the enum.
  return false;
}

// The origin is checked first, so a refused origin costs no glob match; web-view globs are tried
// before window globs.
bool entry_matches(const AccessEntry& entry, const CommandOrigin& origin, std::string_view window_label,
                   std::string_view webview_label) {
  if (!origin_rule_admits(entry.origin, origin)) return false;
  return any_glob_matches(entry.webview_globs, webview_label) || any_glob_matches(entry.window_globs, window_label);
}

namespace {

// The transparent comparator lets the string_view search the map without building a string.
const std::vector<AccessEntry>* entries_of(const AccessControlTables& tables, std::string_view command) {
  auto it = tables.allowed_commands.find(command);
  return it == tables.allowed_commands.end() ? nullptr : &it->second;
}

}  // namespace

// Stops at the first matching entry, where find_allowed_entries tries them all.
bool has_allowed_entry(const AccessControlTables& tables, std::string_view command, std::string_view window_label,
                       std::string_view webview_label, const CommandOrigin& origin) {
  const std::vector<AccessEntry>* entries = entries_of(tables, command);
  return entries && std::ranges::any_of(*entries, [&](const AccessEntry& entry) {
           return entry_matches(entry, origin, window_label, webview_label);
         });
}

std::optional<std::vector<const AccessEntry*>> find_allowed_entries(const AccessControlTables& tables,
                                                                    std::string_view command,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const CommandOrigin& origin) {
  const std::vector<AccessEntry>* entries = entries_of(tables, command);
  // A command without a key and a command whose entries all refuse both give nullopt.
  if (!entries) return std::nullopt;
  std::vector<const AccessEntry*> admitted;
  for (const AccessEntry& entry : *entries) {
    if (entry_matches(entry, origin, window_label, webview_label)) admitted.push_back(&entry);
  }
  // So a returned vector always holds at least one entry.
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

Result<AccessControlTables> build_access_control_tables(const Url& front_end_location) {
  AccessControlTables tables;
  tables.permission_manifests = build_permission_manifests();

  Result<LabelGlob> main_glob = compile_glob(kMainWindowGlob);
  if (!main_glob.ok()) return main_glob.error();

  // The www host is the front-end location's own host.
  const std::string www_host = front_end_location.host.value_or(std::string(kWwwHost));
  Result<OriginRule> www_rule = OriginRule::remote("https://" + www_host);
  if (!www_rule.ok()) return www_rule.error();
  Result<OriginRule> bare_rule = OriginRule::remote("https://" + std::string(kBareDomain));
  if (!bare_rule.ok()) return bare_rule.error();

  // Each entry gets its own copy of the compiled "main" glob.
  auto grant = [&](OriginRule rule) {
    AccessEntry entry;
    entry.window_globs = {main_glob.value()};
    entry.origin = std::move(rule);
    return entry;
  };
  // Local, www, bare: the order in which find_allowed_entries reports admitted entries.
  const std::vector<AccessEntry> entries = {grant(OriginRule::local()), grant(www_rule.value()),
                                            grant(bare_rule.value())};
  // Each command receives a copy of the three entries; the copies share the two compiled URL
  // patterns.
  for (std::string_view command : kAllowedWindowCommands) {
    // Every key is new, so nothing is replaced.
    (void)insert_allowed_command(tables.allowed_commands, std::string(command), entries);
  }
  return tables;
}

}  // namespace tamble
