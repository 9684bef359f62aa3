// Result codes of the MAPI-shaped store layer, with the numeric values MAPI
// gives them, so that callers can log and compare them as MAPI code would.
#pragma once

#include <cstdint>

namespace Talvex::Platform::Mapi {

using HRESULT = int32_t;

// Reinterprets a 32-bit pattern as a signed HRESULT. Codes with the top bit set, such as
// 0x80004005, become negative, and that sign is what Failed tests.
constexpr HRESULT MakeHr(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = MakeHr(0x80004005);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
// Several MAPI names share the value of a generic code (this one is E_FAIL), so comparing results
// cannot tell the two names apart.
constexpr HRESULT MAPI_E_CALL_FAILED = E_FAIL;
constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = MakeHr(0x8007000E);
constexpr HRESULT MAPI_E_INVALID_PARAMETER = E_INVALIDARG;
constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = E_NOINTERFACE;
constexpr HRESULT MAPI_E_NO_ACCESS = MakeHr(0x80070005);
constexpr HRESULT MAPI_E_NO_SUPPORT = MakeHr(0x80040102);
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = MakeHr(0x80040103);
constexpr HRESULT MAPI_E_STRING_TOO_LONG = MakeHr(0x80040105);
constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = MakeHr(0x80040106);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeHr(0x80040107);
constexpr HRESULT MAPI_E_INVALID_OBJECT = MakeHr(0x80040108);
constexpr HRESULT MAPI_E_OBJECT_CHANGED = MakeHr(0x80040109);
constexpr HRESULT MAPI_E_OBJECT_DELETED = MakeHr(0x8004010A);
constexpr HRESULT MAPI_E_BUSY = MakeHr(0x8004010B);
constexpr HRESULT MAPI_E_NOT_ENOUGH_DISK = MakeHr(0x8004010D);
constexpr HRESULT MAPI_E_NOT_ENOUGH_RESOURCES = MakeHr(0x8004010E);
constexpr HRESULT MAPI_E_NOT_FOUND = MakeHr(0x8004010F);
constexpr HRESULT MAPI_E_VERSION = MakeHr(0x80040110);
constexpr HRESULT MAPI_E_LOGON_FAILED = MakeHr(0x80040111);
constexpr HRESULT MAPI_E_CORRUPT_DATA = MakeHr(0x8004011B);
constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = MakeHr(0x80040201);
constexpr HRESULT MAPI_E_TOO_COMPLEX = MakeHr(0x80040117);
constexpr HRESULT MAPI_E_INVALID_TYPE = MakeHr(0x80040302);
constexpr HRESULT MAPI_E_TYPE_NO_SUPPORT = MakeHr(0x80040303);
constexpr HRESULT MAPI_E_UNEXPECTED_TYPE = MakeHr(0x80040304);
constexpr HRESULT MAPI_E_TABLE_TOO_BIG = MakeHr(0x80040403);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = MakeHr(0x80040605);
constexpr HRESULT MAPI_E_AMBIGUOUS_RECIP = MakeHr(0x80040700);
// Warnings keep the top bit clear, so Succeeded holds for them; a caller must compare against the
// exact code to notice MAPI_W_ERRORS_RETURNED or MAPI_W_POSITION_CHANGED.
constexpr HRESULT MAPI_W_ERRORS_RETURNED = MakeHr(0x00040380);
constexpr HRESULT MAPI_W_POSITION_CHANGED = MakeHr(0x00040481);

// Only the sign matters: S_FALSE (1) and the MAPI_W_ codes both count as success.
constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

}  // namespace Talvex::Platform::Mapi
