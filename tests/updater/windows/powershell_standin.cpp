// Stands in for Windows PowerShell in the Wine tests: the updater starts it as
// "%WINDIR%\System32\WindowsPowerShell\v1.0\powershell.exe" through the real process layer. It
// appends its arguments, exactly as the C runtime split them, and the raw command line as one JSON
// line to the file named by KIVANTO_STANDIN_RECORD, then answers as the environment asks:
// KIVANTO_STANDIN_STDOUT and KIVANTO_STANDIN_STDERR are written as they are (UTF-8), and the exit
// status is 1 when the value after "-PalmUser" is KIVANTO_STANDIN_FAIL_USER, else 0.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/platform/windows/windows_text.hpp"

namespace {

using kivanto::updater::windows::utf8_from_wide;

std::string variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return utf8_from_wide(value);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  nlohmann::json record = {{"argv", nlohmann::json::array()}, {"command_line", utf8_from_wide(GetCommandLineW())}};
  std::vector<std::string> arguments;
  for (int k = 0; k < argc; ++k) {
    arguments.push_back(utf8_from_wide(argv[k]));
    record["argv"].push_back(arguments.back());
  }
  const std::wstring record_path = kivanto::updater::windows::wide_from_utf8(variable(L"KIVANTO_STANDIN_RECORD"));
  if (!record_path.empty()) {
    if (std::FILE* file = _wfopen(record_path.c_str(), L"ab")) {
      const std::string line = record.dump() + "\n";
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  const std::string out = variable(L"KIVANTO_STANDIN_STDOUT");
  const std::string err = variable(L"KIVANTO_STANDIN_STDERR");
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  const std::string fail_user = variable(L"KIVANTO_STANDIN_FAIL_USER");
  for (std::size_t k = 0; k + 1 < arguments.size(); ++k) {
    if (arguments[k] == "-PalmUser" && !fail_user.empty() && arguments[k + 1] == fail_user) return 1;
  }
  return 0;
}
