#pragma once
// The factories' export names: MSVC decorations of
//   IHash* createIHash(IHash::hashMode, IHash::filterMode);
//   IPublicRSAKey2* createIPublicRSAKey2(const unsigned char*, int, const unsigned char*, int);
//   IEncryptOutput* createIEncryptOutput(const char*);
// Only the pointer size changes the decoration (PA/PB on i686, PEA/PEB on x64).
#if defined(_WIN64)
#define QEL_EXPORT_CREATE_HASH "?createIHash@@YAPEAVIHash@@W4hashMode@1@W4filterMode@1@@Z"
#define QEL_EXPORT_CREATE_KEY "?createIPublicRSAKey2@@YAPEAVIPublicRSAKey2@@PEBEH0H@Z"
#define QEL_EXPORT_CREATE_OUTPUT "?createIEncryptOutput@@YAPEAVIEncryptOutput@@PEBD@Z"
#else
#define QEL_EXPORT_CREATE_HASH "?createIHash@@YAPAVIHash@@W4hashMode@1@W4filterMode@1@@Z"
#define QEL_EXPORT_CREATE_KEY "?createIPublicRSAKey2@@YAPAVIPublicRSAKey2@@PBEH0H@Z"
#define QEL_EXPORT_CREATE_OUTPUT "?createIEncryptOutput@@YAPAVIEncryptOutput@@PBD@Z"
#endif
