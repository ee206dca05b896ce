// The custom-scheme request: URI, headers and body, read into a page request.
// Input fields are separated by NUL bytes: "URI\0HEADERS\0BODY", HEADERS being
// "Name: value" lines separated by "\n".

#include "fuzz/fuzz_input.h"
#include "src/bridge/ipc_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fields = tamble::fuzz::split_fields(tamble::fuzz::as_text(data, size), '\0', 3);

  tamble::IpcHttpRequest request;
  request.method = "POST";
  request.uri = std::string(fields[0]);
  for (std::string_view line : tamble::fuzz::split_fields(fields[1], '\n', 64)) {
    if (line.empty()) continue;
    auto colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.append(std::string(name), std::string(value));
  }
  request.body = tamble::body_of(tamble::Bytes(fields[2].begin(), fields[2].end()));

  (void)tamble::command_from_uri(request.uri);
  (void)tamble::content_type_of(request.headers);
  (void)tamble::parse_json_text(fields[2]);
  // Twice through one web view's Origin cache: parsed, then found there.
  tamble::OriginCache origins;
  (void)tamble::parse_ipc_scheme_request(request, &origins);
  (void)tamble::parse_ipc_scheme_request(std::move(request), &origins);
  return 0;
}
