// Prints what the URL parser makes of every input in a corpus file, one JSON object a line,
// in the shape that url_compare_node.mjs builds from Node's URL.
//
// Corpus lines: blank lines and lines starting with "#" are skipped; a line starting with a
// double quote is a JSON string (for tabs, edge spaces and control characters); any other
// line is the input as it stands.
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace {

nlohmann::json describe(const std::string& input) {
  nlohmann::json out = {{"input", input}};
  const auto url = brelmo::parse_url(input);
  if (!url) {
    out["failure"] = true;
    return out;
  }
  out["href"] = brelmo::serialize_url(*url);
  out["protocol"] = url->scheme + ":";
  out["username"] = url->username;
  out["password"] = url->password;
  out["hostname"] = url->host.value_or("");
  out["port"] = url->port ? std::to_string(*url->port) : "";
  out["pathname"] = brelmo::serialize_path(*url);
  out["search"] = url->query && !url->query->empty() ? "?" + *url->query : "";
  out["hash"] = url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: url_dump CORPUS\n";
    return 2;
  }
  std::ifstream corpus(argv[1], std::ios::binary);
  if (!corpus) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  std::string line;
  while (std::getline(corpus, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string input = line;
    if (line[0] == '"') {
      const auto decoded = nlohmann::json::parse(line, nullptr, false);
      if (!decoded.is_string()) {
        std::cerr << "bad JSON string in corpus: " << line << "\n";
        return 2;
      }
      input = decoded.get<std::string>();
    }
    std::cout << describe(input).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}
