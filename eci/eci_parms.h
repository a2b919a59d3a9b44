/* The client library's External Call Interface: the parameter block of one call and its entry.
 * Any library that honours this contract can serve the program: on POSIX a shared library that
 * exports the C symbol eci_external_call, on Windows "CCLAPI32.dll" exporting the entry at
 * ordinal 45. The block is packed; all integers are little-endian. On a 64-bit build the
 * commarea address is a native 8-byte pointer and every field after it moves 4 bytes on. */
#ifndef WEBLOGON_ECI_PARMS_H
#define WEBLOGON_ECI_PARMS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct EciParms {
    int16_t eci_call_type;    /* 516: synchronous call of a server program */
    char eci_program_name[8]; /* blank-padded */
    char eci_userid[8];       /* blank-padded */
    char eci_password[8];     /* blank-padded */
    char eci_transid[4];
    char eci_abend_code[4]; /* set by the library when the server program abends */
    void* eci_commarea;     /* read and rewritten by the call */
    int16_t eci_commarea_length;
    char eci_reserved1[2];
    int16_t eci_sys_return_code; /* set by the library on a system error (-9) */
    int16_t eci_extend_mode;
    char eci_reserved2[8];
    uint32_t eci_luw_token;
    char eci_reserved3[4];
    int16_t eci_version;
    char eci_system_name[8]; /* NUL-padded; all zero for the default server */
    char eci_reserved4[40];
} EciParms;
#pragma pack(pop)

#define ECI_SYNC 516
#define ECI_VERSION_1 1
#define ECI_ENTRY_SYMBOL "eci_external_call"
#define ECI_ENTRY_ORDINAL 45

/* The ECI return codes the stand-in client library produces. */
#define ECI_NO_ERROR 0
#define ECI_ERR_NO_CICS (-3)
#define ECI_ERR_RESPONSE_TIMEOUT (-6)
#define ECI_ERR_TRANSACTION_ABEND (-7)
#define ECI_ERR_SYSTEM_ERROR (-9)
#define ECI_ERR_UNKNOWN_SERVER (-22)

/* The entry: takes the block's address, returns the signed 16-bit return code. */
typedef short (*EciExternalCall)(void* parms);

#ifdef __cplusplus
}

/* The fields before the commarea's address sit where they are on both platforms, so the two
   offsets are the same and the two arms of the test alike. */
/* NOLINTBEGIN(bugprone-branch-clone) */
#define ECI_ASSERT_OFFSET(field, at32, at64)                                           \
    static_assert(offsetof(EciParms, field) == (sizeof(void*) == 4 ? (at32) : (at64)), \
                  "ECI parameter block: " #field " is at the wrong offset")
ECI_ASSERT_OFFSET(eci_call_type, 0, 0);
ECI_ASSERT_OFFSET(eci_program_name, 2, 2);
ECI_ASSERT_OFFSET(eci_userid, 10, 10);
ECI_ASSERT_OFFSET(eci_password, 18, 18);
ECI_ASSERT_OFFSET(eci_transid, 26, 26);
ECI_ASSERT_OFFSET(eci_abend_code, 30, 30);
ECI_ASSERT_OFFSET(eci_commarea, 34, 34);
ECI_ASSERT_OFFSET(eci_commarea_length, 38, 42);
ECI_ASSERT_OFFSET(eci_sys_return_code, 42, 46);
ECI_ASSERT_OFFSET(eci_extend_mode, 44, 48);
ECI_ASSERT_OFFSET(eci_luw_token, 54, 58);
ECI_ASSERT_OFFSET(eci_version, 62, 66);
ECI_ASSERT_OFFSET(eci_system_name, 64, 68);
static_assert(sizeof(EciParms) == (sizeof(void*) == 4 ? 112 : 116),
              "ECI parameter block has the wrong size");
#undef ECI_ASSERT_OFFSET
/* NOLINTEND(bugprone-branch-clone) */
#endif

#endif /* WEBLOGON_ECI_PARMS_H */
