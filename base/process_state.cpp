#include "base/process_state.h"

// The crypto holders are defined with their factories (crypto_holders.cpp),
// where their order of definition sets the order of their release at exit.
HINSTANCE launcherInstance = nullptr;
ATOM splashClassAtom = 0;
std::atomic<HWND> splashWindow{nullptr};
std::atomic<bool> splashUnavailable{false};
std::atomic<bool> progressWindowExists{false};
std::atomic<bool> setupExitCodePassed{false};
std::atomic<DWORD> setupExitCode{0};
std::atomic<bool> errorBoxSuppressed{false};
DirectoryTable directoryTable = {};
bool encryptOutput = false;
HMODULE cryptoModule = nullptr;
