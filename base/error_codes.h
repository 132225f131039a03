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
