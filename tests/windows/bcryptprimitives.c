/* ProcessPrng for a Wine without bcryptprimitives.dll (Debian 12's Wine
 * 8.0): the Go runtime of Terraform and of the test programs loads it at
 * start-up and ends when it is missing. The bytes come from the system's
 * generator in advapi32 (RtlGenRandom); like the system's own, it does not
 * fail. tests/windows/run.sh builds it into a Wine prefix that lacks it. */
#include <windows.h>
#include <ntsecapi.h>

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T len) {
  while (len > 0) {
    ULONG n = len > 0x10000000 ? 0x10000000 : (ULONG)len;
    if (!RtlGenRandom(data, n)) return FALSE;
    data += n;
    len -= n;
  }
  return TRUE;
}
