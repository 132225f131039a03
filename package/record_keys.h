#pragma once
// The record keys the launcher reads. Keys match without regard to case; the
// packer stores every resource name upper-cased.
#define QEL_KEY_CHECK_AUTHENTICODE "qelCheckAuthenticode"
#define QEL_KEY_CRYPTO_MODULE "cmoBase"
#define QEL_KEY_PUBLIC_KEY "publicKey"
#define QEL_KEY_CLIENT_LOCATOR "vkrInfo"
#define QEL_KEY_EXECUTABLE "qelExecutable"
#define QEL_KEY_EXECUTABLE_SIGNATURE "qelExecutableSignature"
#define QEL_KEY_STARTUP "qelStartup"
#define QEL_KEY_DIR_COUNT "qelDirCount"
#define QEL_KEY_DIR_FORMAT "qelDir%05d"
#define QEL_KEY_DATA_COUNT "qelDataCount"
#define QEL_KEY_DATA_FORMAT "qelData%05d"
#define QEL_KEY_SIGNATURE_SUFFIX "Signature"
#define QEL_KEY_SPLASH "qelSplashScreen"
#define QEL_KEY_SPLASH_EXPORT "qelSaveSplashScreenAs"
#define QEL_KEY_STATE_TEXTS "qelState"
#define QEL_KEY_ERROR_TEXTS "qelErrMsg"
// int32, not 0: the launcher exits with the setup program's own exit code
// after a normal run.
#define QEL_KEY_PASS_EXIT_CODE "qelPassExitCode"
// Pairs of uint32 (package/exit_code_map.h): the setup program's codes that a
// run with "qelPassExitCode" exits with as other codes.
#define QEL_KEY_EXIT_CODE_MAP "qelExitCodeMap"

constexpr int kMaxDirectories = 1024;
constexpr int kMaxDirectoryRecord = 260;
constexpr int kPublicKeyRecordSize = 256;
