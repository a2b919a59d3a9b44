/* A client library for the Wine tests, copied beside weblogon.exe as "CCLAPI32.dll". Its entry,
 * exported only at ordinal 45, records what it is given and answers as the environment says,
 * through the same variables as the POSIX tests' stand-in library:
 *   FAKE_ECI_RECORD  file that receives the 112-byte block followed by the commarea, as received
 *   FAKE_ECI_RC      the return code (decimal; default 0)
 *   FAKE_ECI_RESULT  up to 5 characters written into the commarea at offset 2
 *   FAKE_ECI_CLIENT  up to 4 characters written, blank-padded, into the commarea at offset 28
 *   FAKE_ECI_ABEND   up to 4 characters written into the block's abend code
 *   FAKE_ECI_SYSRC   the block's system return code (decimal)
 * It is built once with each calling convention (FAKE_ENTRY_CONVENTION: __cdecl, the caller
 * removes the argument; __stdcall, the entry does), so the tests show that the program calls
 * either kind correctly. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "cclapi/eci_parms.h"

_Static_assert(sizeof(EciParms) == 112, "the 32-bit parameter block is 112 bytes");

enum {
    kMaxValue = 512,
    kResultOffset = 2,
    kResultWidth = 5,
    kClientOffset = 28,
    kClientWidth = 4,
};

/* Copies the variable's value into value (kMaxValue bytes); returns 0 when it is not set. */
static int setting(const char* name, char* value) {
    DWORD n = GetEnvironmentVariableA(name, value, kMaxValue);
    if (n >= kMaxValue) n = 0;
    value[n] = '\0';
    return n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

static void record(const char* path, const EciParms* parms) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) return;
    fwrite(parms, sizeof *parms, 1, file);
    if (parms->eci_commarea != NULL && parms->eci_commarea_length > 0)
        fwrite(parms->eci_commarea, 1, (size_t)parms->eci_commarea_length, file);
    fclose(file);
}

/* Copies at most width characters of text to field; pad fills the rest unless it is NUL. */
static void lay(const char* text, char* field, size_t width, char pad) {
    size_t length = strlen(text);
    if (length > width) length = width;
    if (pad != '\0') memset(field, pad, width);
    memcpy(field, text, length);
}

short FAKE_ENTRY_CONVENTION eci_external_call(void* block) {
    EciParms* parms = (EciParms*)block;
    char* commarea = (char*)parms->eci_commarea;
    int length = parms->eci_commarea_length;
    char value[kMaxValue];
    if (setting("FAKE_ECI_RECORD", value)) record(value, parms);
    if (setting("FAKE_ECI_RESULT", value) && commarea && length >= kResultOffset + kResultWidth)
        lay(value, commarea + kResultOffset, kResultWidth, '\0');
    if (setting("FAKE_ECI_CLIENT", value) && commarea && length >= kClientOffset + kClientWidth)
        lay(value, commarea + kClientOffset, kClientWidth, ' ');
    if (setting("FAKE_ECI_ABEND", value))
        lay(value, parms->eci_abend_code, sizeof parms->eci_abend_code, '\0');
    if (setting("FAKE_ECI_SYSRC", value)) parms->eci_sys_return_code = (int16_t)atoi(value);
    return setting("FAKE_ECI_RC", value) ? (short)atoi(value) : 0;
}
