#pragma once
// The compiled-in access rules: which commands a page may have carried out,
// from which origins and in which windows. Built once with the manifest and
// read-only afterwards; the shell keeps the tables behind a mutex of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/permissions/permission_manifest.h"
#include "src/base/glob.h"
#include "src/base/result.h"
#include "src/base/url.h"
#include "src/base/url_pattern.h"

namespace tamble {

// The origin of one page request, as the dispatcher decides it.
struct CommandOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind;
  Url url;  // the request URL; meaningful for kRemote
  static CommandOrigin local();
  static CommandOrigin remote(Url);
};

// The origins an entry admits: the local context, or remote pages whose URL
// matches a pattern. The compiled pattern is shared, read-only, by every copy.
struct OriginRule {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string pattern_text;                   // empty for kLocal
  std::shared_ptr<const UrlPattern> pattern;  // null for kLocal

  static OriginRule local();
  // Compiles `pattern_text`; fails when it does not compile.
  static Result<OriginRule> remote(std::string_view pattern_text);
};

// One grant of a command.
struct AccessEntry {
  std::optional<uint64_t> scope_id;
  std::vector<LabelGlob> window_globs;   // against the label of the requesting web view's window
  std::vector<LabelGlob> webview_globs;  // against the label of the requesting web view
  OriginRule origin;
};

// Scope values that commands may be given, by scope identifier.
struct ScopeValues {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

// Commands by their full text, in byte order; looked up by a view of the
// text, without a copy.
using CommandTable = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct AccessControlTables {
  std::map<std::string, PermissionManifest> permission_manifests;
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<uint64_t, ScopeValues> scopes;
  // While false, application commands (outside "plugin:") from the local
  // context are not checked.
  bool app_command_check = false;
};

// Inserts `entries` under `command`; returns the list the command held
// before, if any.
std::optional<std::vector<AccessEntry>> insert_allowed_command(CommandTable& commands, std::string command,
                                                               std::vector<AccessEntry> entries);

// The entries of `command` that match the request, in the table's order,
// pointing into `tables`; nullopt when the command has no key or none of its
// entries matches. Called by the dispatcher under the tables' lock.
std::optional<std::vector<const AccessEntry*>> find_allowed_entries(const AccessControlTables& tables,
                                                                    std::string_view command,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const CommandOrigin& origin);

// Whether find_allowed_entries would find an entry, without listing them.
bool has_allowed_entry(const AccessControlTables& tables, std::string_view command, std::string_view window_label,
                       std::string_view webview_label, const CommandOrigin& origin);

// True when the entry's origin rule admits `origin` and one of its web-view
// globs matches `webview_label` or one of its window globs matches
// `window_label`. Empty glob lists admit nothing.
bool entry_matches(const AccessEntry& entry, const CommandOrigin& origin, std::string_view window_label,
                   std::string_view webview_label);

// The origin step of entry_matches alone: a local rule admits only a local
// origin, a remote rule only a remote origin whose URL matches its pattern.
bool origin_rule_admits(const OriginRule& rule, const CommandOrigin& origin);

// Builds the tables: the permission manifests, then the six window commands
// granted to the window "main" for the local context and for https pages of
// the front-end location's host and of the site's bare domain.
Result<AccessControlTables> build_access_control_tables(const Url& front_end_location);

}  // namespace tamble
