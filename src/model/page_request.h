#pragma once
// The request the page sends over either bridge road, the outcome a command
// answers with, and the responder that carries it back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/base/url.h"

namespace tamble {

using Bytes = std::vector<uint8_t>;

// Request headers in arrival order; names compare case-insensitively.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> entries) : entries_(entries) {}

  // The first value under `name`, or none.
  std::optional<std::string_view> get(std::string_view name) const;
  // Replaces every value under `name` with one.
  void set(std::string name, std::string value);
  void append(std::string name, std::string value);
  void reserve(std::size_t count) { entries_.reserve(count); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

using Body = std::variant<nlohmann::json, Bytes>;

struct Outcome {
  enum class Kind { kJson, kBytes, kError };
  Kind kind = Kind::kJson;
  std::string json;      // kJson: JSON text
  Bytes bytes;           // kBytes
  nlohmann::json error;  // kError: the error value (a JSON string for refusals)

  static Outcome success_json(std::string text) { return {Kind::kJson, std::move(text), {}, {}}; }
  static Outcome success_bytes(Bytes data) { return {Kind::kBytes, {}, std::move(data), {}}; }
  static Outcome failure(nlohmann::json value) { return {Kind::kError, {}, {}, std::move(value)}; }
  static Outcome failure_text(std::string_view message) { return failure(nlohmann::json(std::string(message))); }
};

// Called once with the command's full text, its outcome and the request's
// callback and error ids. Never called for a request that is dropped.
using Responder = std::function<void(std::string_view command, Outcome outcome, uint32_t callback, uint32_t error)>;

// The last Origin text a web view's requests carried, and its URL: a page
// sends the same Origin with each of them. Kept by the shell per web view,
// main thread only.
struct OriginCache {
  std::string text;
  std::optional<Url> url;
};

struct PageRequest {
  std::string command;
  uint32_t callback = 0;
  uint32_t error = 0;
  Body body;
  Headers headers;
  Url url;
  std::string key;
};

}  // namespace tamble
