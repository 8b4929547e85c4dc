// "Print again" on the web console as a browser does it, for tests of the
// outputs a reprint goes to.
#ifndef LUMAXO_TESTS_SUPPORT_CONSOLEREPRINT_H_
#define LUMAXO_TESTS_SUPPORT_CONSOLEREPRINT_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace lumaxo::test_support {

// Loads the page of film `id` on the console at `base` ("http://host:port")
// with a cookie jar in `folder` and posts its reprint form, the session's
// form token with it, from the console's own origin. Returns curl's
// "<status> <redirect URL>"; "no form" when the page offers none.
inline std::string ReprintFromConsole(const std::string& base, int64_t id,
                                      const std::filesystem::path& folder) {
  const std::string jar = (folder / "console-cookies").string();
  const std::string job = base + "/job/" + std::to_string(id);
  const std::string page = RunCommand("curl -s -c " + jar + " " + job).output;
  const std::string field = "name=\"csrf\" value=\"";
  const size_t at = page.find(field);
  if (at == std::string::npos) return "no form";
  return RunCommand("curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -b " + jar +
                    " -H 'Origin: " + base + "' -d csrf=" + page.substr(at + field.size(), 64) +
                    " " + job + "/reprint")
      .output;
}

}  // namespace lumaxo::test_support

#endif  // LUMAXO_TESTS_SUPPORT_CONSOLEREPRINT_H_
