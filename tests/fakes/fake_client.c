/* A client library for tests of the program as a process, built for both platforms: its entry
 * records the parameter block and commarea it is given and answers as the environment says.
 *   FAKE_ECI_RECORD  file that receives the block's bytes followed by the commarea's, as received
 *   FAKE_ECI_RC      the return code (decimal; default 0)
 *   FAKE_ECI_RESULT  up to 5 characters written into the commarea at offset 2
 *   FAKE_ECI_CLIENT  up to 4 characters written, blank-padded, into the commarea at offset 28
 *   FAKE_ECI_ABEND   up to 4 characters written into the block's abend code
 *   FAKE_ECI_SYSRC   the block's system return code (decimal)
 * POSIX: a module exporting the symbol eci_external_call. Windows: built once with each calling
 * convention (FAKE_ENTRY_CONVENTION: __cdecl, the caller removes the argument; __stdcall, the
 * entry does) and exported by a .def file at ordinal 45, so the Wine tests show that the program
 * calls either kind correctly. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eci/eci_parms.h"

#ifdef _WIN32
_Static_assert(sizeof(EciParms) == 112, "the 32-bit parameter block is 112 bytes");
#define FAKE_EXPORT
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#define FAKE_ENTRY_CONVENTION
#endif

enum {
    kResultOffset = 2,
    kResultWidth = 5,
    kClientOffset = 28,
    kClientWidth = 4,
};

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

FAKE_EXPORT short FAKE_ENTRY_CONVENTION eci_external_call(void* block) {
    EciParms* parms = (EciParms*)block;
    char* commarea = (char*)parms->eci_commarea;
    int length = parms->eci_commarea_length;
    const char* value;
    if ((value = getenv("FAKE_ECI_RECORD")) != NULL) record(value, parms);
    if ((value = getenv("FAKE_ECI_RESULT")) != NULL && commarea &&
        length >= kResultOffset + kResultWidth)
        lay(value, commarea + kResultOffset, kResultWidth, '\0');
    if ((value = getenv("FAKE_ECI_CLIENT")) != NULL && commarea &&
        length >= kClientOffset + kClientWidth)
        lay(value, commarea + kClientOffset, kClientWidth, ' ');
    if ((value = getenv("FAKE_ECI_ABEND")) != NULL)
        lay(value, parms->eci_abend_code, sizeof parms->eci_abend_code, '\0');
    if ((value = getenv("FAKE_ECI_SYSRC")) != NULL)
        parms->eci_sys_return_code = (int16_t)atoi(value);
    value = getenv("FAKE_ECI_RC");
    return value != NULL ? (short)atoi(value) : 0;
}
