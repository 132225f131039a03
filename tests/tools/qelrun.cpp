// Runs a package the way a user or a script would, and reports what happened:
// the full 32-bit exit code (a Unix exit status keeps only 8 bits), the times,
// the message boxes it showed, each answered with OK, and its other windows.
//   qelrun --result FILE [--cwd DIR] [--env NAME=VALUE]... [--timeout-ms N]
//          [--hold-open PATH]... [--keep-dialogs] [--no-console] [--close-windows] -- EXE [COMMAND LINE TAIL]
// --close-windows posts WM_CLOSE, as taskkill without /F does, once to every
// top-level window of the child but its message boxes, hidden ones included.
// Values given with --env may hold any Unicode characters.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/json_out.h"

namespace {

struct Dialog {
  HWND window;
  std::string title;
  std::string text;
  std::string ownerClass;
  unsigned long long seenMs;
  bool fromLauncher;  // else from a process it started (the setup program)
};

// Any other visible top-level window of the child, once per class and title.
struct SeenWindow {
  std::string cls;
  std::string title;
  unsigned long long seenMs;
};

struct DialogScan {
  DWORD processId;
  std::vector<DWORD> family;  // the child and every process it started
  std::vector<Dialog>* dialogs;
  bool press;
  std::vector<SeenWindow>* windows;
  bool close;
  std::vector<HWND> closed;
  std::vector<std::string> closedClasses;
};

BOOL CALLBACK findText(HWND child, LPARAM param) {
  auto* text = reinterpret_cast<std::string*>(param);
  char cls[64] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (_stricmp(cls, "Static") == 0) {
    char buf[4096] = {};
    GetWindowTextA(child, buf, sizeof buf);
    if (buf[0] != '\0' && text->empty()) *text = buf;
  }
  return TRUE;
}

BOOL CALLBACK scanWindow(HWND window, LPARAM param) {
  auto* scan = reinterpret_cast<DialogScan*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const bool inFamily = std::find(scan->family.begin(), scan->family.end(), pid) != scan->family.end();
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (scan->close && pid == scan->processId && std::strcmp(cls, "#32770") != 0 &&
      std::find(scan->closed.begin(), scan->closed.end(), window) == scan->closed.end()) {
    scan->closed.push_back(window);
    scan->closedClasses.push_back(cls);
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  if (!inFamily || !IsWindowVisible(window)) return TRUE;
  if (std::strcmp(cls, "#32770") != 0) {
    if (pid != scan->processId) return TRUE;
    char title[512] = {};
    GetWindowTextA(window, title, sizeof title);
    for (const SeenWindow& w : *scan->windows) {
      if (w.cls == cls && w.title == title) return TRUE;
    }
    scan->windows->push_back({cls, title, systemMilliseconds()});
    return TRUE;
  }
  for (const Dialog& d : *scan->dialogs) {
    if (d.window == window) return TRUE;
  }
  Dialog d{window, "", "", "", systemMilliseconds(), pid == scan->processId};
  char title[512] = {};
  GetWindowTextA(window, title, sizeof title);
  d.title = title;
  EnumChildWindows(window, findText, reinterpret_cast<LPARAM>(&d.text));
  HWND owner = GetWindow(window, GW_OWNER);
  if (owner != nullptr) {
    char ownerCls[64] = {};
    GetClassNameA(owner, ownerCls, sizeof ownerCls);
    d.ownerClass = ownerCls;
  }
  scan->dialogs->push_back(d);
  if (scan->press) PostMessageA(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}

// Adds the processes started by members of the family (the setup program's
// boxes are answered too, or a run would never end).
void growFamily(std::vector<DWORD>& family) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  bool grew = true;
  while (grew) {
    grew = false;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
      const bool parentIn = std::find(family.begin(), family.end(), entry.th32ParentProcessID) != family.end();
      const bool selfIn = std::find(family.begin(), family.end(), entry.th32ProcessID) != family.end();
      if (parentIn && !selfIn) {
        family.push_back(entry.th32ProcessID);
        grew = true;
      }
    }
  }
  CloseHandle(snapshot);
}

// Wide, so that a value outside the ANSI code page (a TEMP named in another
// script) reaches the child as it stands.
std::vector<wchar_t> buildEnvironment(const std::map<std::wstring, std::wstring>& overrides) {
  std::map<std::wstring, std::wstring> env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
    const wchar_t* eq = std::wcschr(p + 1, L'=');
    if (eq) env[std::wstring(p, eq)] = eq + 1;
  }
  FreeEnvironmentStringsW(block);
  for (const auto& kv : overrides) env[kv.first] = kv.second;
  std::vector<wchar_t> out;
  for (const auto& kv : env) {
    const std::wstring line = kv.first + L"=" + kv.second;
    out.insert(out.end(), line.begin(), line.end());
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

std::string narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? size_t(n) : 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string resultPath, cwd;
  std::map<std::wstring, std::wstring> env;
  int wideCount = 0;
  wchar_t** wideArgs = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  std::vector<std::string> holdOpen;
  DWORD timeoutMs = 120000;
  bool press = true;
  bool noConsole = false;
  bool closeWindows = false;
  DWORD occupyMs = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--result" && i + 1 < argc)
      resultPath = argv[++i];
    else if (a == "--cwd" && i + 1 < argc)
      cwd = argv[++i];
    else if (a == "--timeout-ms" && i + 1 < argc)
      timeoutMs = DWORD(std::atol(argv[++i]));
    else if (a == "--hold-open" && i + 1 < argc)
      holdOpen.push_back(argv[++i]);
    else if (a == "--keep-dialogs")
      press = false;
    else if (a == "--no-console")
      noConsole = true;
    else if (a == "--close-windows")
      closeWindows = true;
    else if (a == "--occupy-workspaces" && i + 1 < argc)
      occupyMs = DWORD(std::atol(argv[++i]));
    else if (a == "--env" && i + 1 < argc) {
      ++i;
      const std::wstring kv = wideArgs != nullptr && i < wideCount ? std::wstring(wideArgs[i]) : std::wstring();
      const size_t eq = kv.find(L'=');
      if (eq != std::wstring::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  if (i >= argc || resultPath.empty()) {
    std::fprintf(stderr, "usage: qelrun --result FILE [options] -- EXE [TAIL]\n");
    return 2;
  }
  const std::string exe = argv[i];
  const std::string tail = i + 1 < argc ? argv[i + 1] : "";
  std::string commandLine = "\"" + exe + "\"";
  if (i + 1 < argc) commandLine += " " + tail;

  // Another process holding a file open with no sharing, as a running client would.
  std::vector<HANDLE> held;
  for (const std::string& path : holdOpen) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) held.push_back(h);
  }

  std::vector<std::string> occupied;
  DWORD occupiedFirst = 0;
  if (occupyMs > 0 && env.count(L"TEMP")) {
    occupiedFirst = GetTickCount();
    for (DWORD t = 0; t <= occupyMs; ++t) {
      const std::string dir = narrow(env[L"TEMP"]) + "\\_qelTemp" + std::to_string(int(occupiedFirst + t));
      if (CreateDirectoryA(dir.c_str(), nullptr)) occupied.push_back(dir);
    }
  }

  std::vector<wchar_t> environment = buildEnvironment(env);
  // The package starts with no console, as one started from Explorer does: a
  // console program that it starts then gets a console host of its own.
  if (noConsole) FreeConsole();
  std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const unsigned long long startMs = systemMilliseconds();
  const DWORD startTick = GetTickCount();
  if (!CreateProcessA(exe.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    writeTextFile(resultPath, "{\"started\":false,\"error\":" + std::to_string(GetLastError()) + "}\n");
    return 3;
  }
  CloseHandle(pi.hThread);

  std::vector<Dialog> dialogs;
  std::vector<SeenWindow> windows;
  DialogScan scan{pi.dwProcessId, {pi.dwProcessId}, &dialogs, press, &windows, closeWindows, {}, {}};
  bool timedOut = false;
  for (;;) {
    const DWORD w = WaitForSingleObject(pi.hProcess, 100);
    if (w == WAIT_OBJECT_0) break;
    growFamily(scan.family);
    EnumWindows(scanWindow, reinterpret_cast<LPARAM>(&scan));
    if (systemMilliseconds() - startMs > timeoutMs) {
      timedOut = true;
      TerminateProcess(pi.hProcess, 0xDEAD);
      WaitForSingleObject(pi.hProcess, 5000);
      break;
    }
  }
  const unsigned long long endMs = systemMilliseconds();
  DWORD exitCode = 0;
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hProcess);
  for (HANDLE h : held) CloseHandle(h);
  for (const std::string& dir : occupied) RemoveDirectoryA(dir.c_str());

  std::string json = "{\"started\":true,\"exit_code\":" + std::to_string(exitCode) +
                     ",\"timed_out\":" + (timedOut ? "true" : "false") + ",\"start_ms\":" + std::to_string(startMs) +
                     ",\"end_ms\":" + std::to_string(endMs) + ",\"start_tick\":" + std::to_string(int(startTick)) +
                     ",\"occupied_first\":" + std::to_string(int(occupiedFirst)) +
                     ",\"occupied_count\":" + std::to_string(occupied.size()) + ",\"dialogs\":[";
  for (size_t k = 0; k < dialogs.size(); ++k) {
    if (k) json += ",";
    json += "{\"title\":" + jsonString(dialogs[k].title) + ",\"text\":" + jsonString(dialogs[k].text) +
            ",\"owner_class\":" + jsonString(dialogs[k].ownerClass) +
            ",\"seen_ms\":" + std::to_string(dialogs[k].seenMs) +
            ",\"from_launcher\":" + (dialogs[k].fromLauncher ? "true" : "false") + "}";
  }
  json += "],\"windows\":[";
  for (size_t k = 0; k < windows.size(); ++k) {
    if (k) json += ",";
    json += "{\"class\":" + jsonString(windows[k].cls) + ",\"title\":" + jsonString(windows[k].title) +
            ",\"seen_ms\":" + std::to_string(windows[k].seenMs) + "}";
  }
  json += "],\"closed\":[";
  for (size_t k = 0; k < scan.closedClasses.size(); ++k) {
    if (k) json += ",";
    json += jsonString(scan.closedClasses[k]);
  }
  json += "]}\n";
  return writeTextFile(resultPath, json) ? 0 : 4;
}
