#pragma once
// The single currency of a run: every step yields 0 or one of these, and the
// code becomes the process exit code.
enum ErrorCode : int {
  ERR_NONE = 0,
  ERR_WORKSPACE = 1,             // temporary directory or workspace unusable
  ERR_SETUP_PROGRAM = 2,         // "qelExecutable" yields no file
  ERR_STARTUP_ARGS = 3,          // "qelStartup" unreadable
  ERR_DIRECTORIES = 4,           // directories, or "qelDataCount" unreadable
  ERR_DATA_FILE = 5,             // a data file, or the splash export
  ERR_LAUNCH = 6,                // the setup program cannot be started
  ERR_MODULE_LOAD = 7,           // crypto module does not load
  ERR_PUBLIC_KEY = 8,            // "publicKey" unreadable
  ERR_LOCATOR = 9,               // "vkrInfo" unreadable
  ERR_PARAM_FILE_OPEN = 10,      // no client parameter file opens
  ERR_PARAM_FILE_MISMATCH = 11,  // parameter file does not match the locator
  ERR_NO_KEY = 12,               // no key object
  ERR_NO_HASH = 13,              // no hash object
  ERR_SIGNATURE_NO_MODULE = 14,  // trust material present but no usable module
  ERR_AUTHENTICODE = 10000000,   // own Authenticode signature does not verify
  EXIT_STARTUP_FAILED = 255,     // the launcher itself could not start
};

// What a code means, in the words of the README's table: for the run's log.
constexpr const char* errorCodeMeaning(int code) {
  switch (code) {
    case ERR_NONE:
      return "the setup program was started and has ended";
    case ERR_WORKSPACE:
      return "the temporary directory or the workspace cannot be created or entered";
    case ERR_SETUP_PROGRAM:
      return "the setup program cannot be unpacked (or its signature does not verify)";
    case ERR_STARTUP_ARGS:
      return "the setup program's arguments cannot be unpacked";
    case ERR_DIRECTORIES:
      return "the directories cannot be created, or the data count cannot be read";
    case ERR_DATA_FILE:
      return "a data file cannot be unpacked (or does not verify), or the splash cannot be saved";
    case ERR_LAUNCH:
      return "the setup program cannot be started";
    case ERR_MODULE_LOAD:
      return "the crypto module cannot be loaded";
    case ERR_PUBLIC_KEY:
      return "the package's public key cannot be unpacked";
    case ERR_LOCATOR:
      return "the installed-client locator cannot be unpacked";
    case ERR_PARAM_FILE_OPEN:
      return "no parameter file of the installed client can be opened";
    case ERR_PARAM_FILE_MISMATCH:
      return "the installed client's parameter file does not match the package";
    case ERR_NO_KEY:
      return "the crypto module gives no key object";
    case ERR_NO_HASH:
      return "the crypto module gives no hash object";
    case ERR_SIGNATURE_NO_MODULE:
      return "the package is signed but carries no usable crypto module";
    case ERR_AUTHENTICODE:
      return "the launcher's own Authenticode signature does not verify";
    case EXIT_STARTUP_FAILED:
      return "the launcher itself could not start";
    default:
      return "unknown";
  }
}
