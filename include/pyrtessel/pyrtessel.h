/*
 * pyrtessel: route control for JTAG routers.
 *
 * The public binary interface of pyrtessel.dll (Windows x64) and
 * libpyrtessel.so (Linux x86-64). Plain C (C99); usable from C++.
 *
 * A host loads the library, resolves the six RCX_ exports by name, and
 * drives the routers of one board per handle through the four operations of
 * the RouteControlInterface table. Everything the host hands in (the
 * configuration database, the scan service and whatever they return) stays
 * the host's; everything the component hands out is given back through the
 * matching RCX_Delete... export.
 *
 * Rules a host must keep:
 *  - Creation, deletion and route operations of all handles come from one
 *    thread at a time: handles that drive the same probe share state.
 *  - A failed RCX_CreateHandle may still leave a partly built handle in the
 *    caller's variable: call RCX_DeleteHandle on it whatever the status.
 *  - A handle is used only between its creation and its deletion; a table
 *    only until RCX_DeleteInterface.
 */
#ifndef PYRTESSEL_PYRTESSEL_H
#define PYRTESSEL_PYRTESSEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Status codes. 0 is success, every failure is negative. A nonzero status  */
/* of a host operation is passed back unchanged.                            */
/* ------------------------------------------------------------------------ */

typedef enum RcxStatus {
  RCX_OK = 0,                /* success */
  RCX_E_POD_NOT_DONE = -120, /* (scan service) the pod driver did not do the job */
  RCX_E_ARGUMENT = -122, /* missing pointer or interface, bad instance or kind, null item id, handle
                            without shared state */
  RCX_E_NO_MEMORY = -131, /* no memory for a record */
  RCX_E_NO_RECORD = -132, /* deletion found an item cell emptied behind the component's back */
  RCX_E_NO_SHARED_STATE = -164, /* cannot join a shared state: no active probe, or no memory */
  RCX_E_UNKNOWN_FAMILY = -240,  /* router family neither driven nor pass-through */
  RCX_E_PORT_STATUS = -241,     /* connect: a port status bit that must read 1 reads 0 */
  RCX_E_PORT_STATUS0 = -242,    /* connect: port status bit 0 reads 0 (32-bit routers) */
  RCX_E_POLL_TIMEOUT = -275,    /* a poll for ready or disable bits timed out */
  RCX_E_BAD_SERIAL = -292,      /* malformed serial of the "pyrprou.out" probe driver */
  RCX_E_BAD_PORT = -293,        /* port of the "pyrprou.out" probe driver above 4095 */
  RCX_E_TCLK_PROGRAM = -300,    /* ORBEX.TCLK_PROGRAM matches no keyword */
  RCX_E_NO_CELL = -320, /* no valid private-data cell, or a cell holding no record of this handle */
  RCX_E_LOOKUP = -324,  /* invalid router index or subpath id, or a database walk error */
  RCX_E_MEMBER_WALK = -325,  /* error walking a subpath's devices or a router's subpaths */
  RCX_E_PROBE_TEXT = -445,   /* a probe option text is empty or longer than 256 characters */
  RCX_E_PROBE_VALUE = -446,  /* a probe boolean is not boolean, or the UART threshold is below 1 */
  RCX_E_KEYWORD = -448,      /* DOT7.DTS_PROGRAM or ORBEX.TDOEDGE matches no keyword */
  RCX_E_SUBPATH_TYPE = -496, /* SUBPATH.TYPE unknown, or type and address the router cannot link */
  RCX_E_NOT_IMPLEMENTED = -601 /* call through an operation-table slot that holds no operation */
} RcxStatus;

/* The meaning of a status code, as a constant text (never null). */
static inline const char *RCX_StatusText(int32_t status) {
  switch (status) {
  case RCX_OK:
    return "success";
  case RCX_E_POD_NOT_DONE:
    return "the pod driver did not do the job";
  case RCX_E_ARGUMENT:
    return "missing or invalid argument, or handle without shared state";
  case RCX_E_NO_MEMORY:
    return "no memory for a record";
  case RCX_E_NO_RECORD:
    return "an item cell that the handle filled was found empty";
  case RCX_E_NO_SHARED_STATE:
    return "cannot join a shared state (no active probe or no memory)";
  case RCX_E_UNKNOWN_FAMILY:
    return "router family is neither driven nor pass-through";
  case RCX_E_PORT_STATUS:
    return "port status bit reads 0 where 1 is required";
  case RCX_E_PORT_STATUS0:
    return "port status bit 0 reads 0";
  case RCX_E_POLL_TIMEOUT:
    return "poll for ready or disable bits timed out";
  case RCX_E_BAD_SERIAL:
    return "malformed serial number of the pyrprou.out probe driver";
  case RCX_E_BAD_PORT:
    return "port of the pyrprou.out probe driver is above 4095";
  case RCX_E_TCLK_PROGRAM:
    return "ORBEX.TCLK_PROGRAM matches no keyword";
  case RCX_E_NO_CELL:
    return "no valid private-data cell or no record of this handle in it";
  case RCX_E_LOOKUP:
    return "invalid router index or subpath id, or database walk error";
  case RCX_E_MEMBER_WALK:
    return "database walk over subpath devices or router subpaths failed";
  case RCX_E_PROBE_TEXT:
    return "probe option text is empty or longer than 256 characters";
  case RCX_E_PROBE_VALUE:
    return "probe option is not boolean, or UART threshold below 1";
  case RCX_E_KEYWORD:
    return "DOT7.DTS_PROGRAM or ORBEX.TDOEDGE matches no keyword";
  case RCX_E_SUBPATH_TYPE:
    return "subpath type unknown or not linkable at its address";
  case RCX_E_NOT_IMPLEMENTED:
    return "operation not implemented";
  default:
    return "status of a host operation";
  }
}

/* The name of a status code as the header spells it ("RCX_E_SUBPATH_TYPE"),
   as a constant text; null for a code the header does not name (a status
   of a host operation). */
static inline const char *RCX_StatusName(int32_t status) {
  switch (status) {
  case RCX_OK:
    return "RCX_OK";
  case RCX_E_POD_NOT_DONE:
    return "RCX_E_POD_NOT_DONE";
  case RCX_E_ARGUMENT:
    return "RCX_E_ARGUMENT";
  case RCX_E_NO_MEMORY:
    return "RCX_E_NO_MEMORY";
  case RCX_E_NO_RECORD:
    return "RCX_E_NO_RECORD";
  case RCX_E_NO_SHARED_STATE:
    return "RCX_E_NO_SHARED_STATE";
  case RCX_E_UNKNOWN_FAMILY:
    return "RCX_E_UNKNOWN_FAMILY";
  case RCX_E_PORT_STATUS:
    return "RCX_E_PORT_STATUS";
  case RCX_E_PORT_STATUS0:
    return "RCX_E_PORT_STATUS0";
  case RCX_E_POLL_TIMEOUT:
    return "RCX_E_POLL_TIMEOUT";
  case RCX_E_BAD_SERIAL:
    return "RCX_E_BAD_SERIAL";
  case RCX_E_BAD_PORT:
    return "RCX_E_BAD_PORT";
  case RCX_E_TCLK_PROGRAM:
    return "RCX_E_TCLK_PROGRAM";
  case RCX_E_NO_CELL:
    return "RCX_E_NO_CELL";
  case RCX_E_LOOKUP:
    return "RCX_E_LOOKUP";
  case RCX_E_MEMBER_WALK:
    return "RCX_E_MEMBER_WALK";
  case RCX_E_PROBE_TEXT:
    return "RCX_E_PROBE_TEXT";
  case RCX_E_PROBE_VALUE:
    return "RCX_E_PROBE_VALUE";
  case RCX_E_KEYWORD:
    return "RCX_E_KEYWORD";
  case RCX_E_SUBPATH_TYPE:
    return "RCX_E_SUBPATH_TYPE";
  case RCX_E_NOT_IMPLEMENTED:
    return "RCX_E_NOT_IMPLEMENTED";
  default:
    return NULL;
  }
}

/* ------------------------------------------------------------------------ */
/* Identity record                                                          */
/* ------------------------------------------------------------------------ */

#define RCX_PROPERTY_TEXT_COUNT 23

typedef struct ComponentProperty {
  uint32_t formatNumber;   /* 2 */
  uint32_t formatRevision; /* 18 */
  uint64_t textSize;       /* bytes in textBuffer: all texts and their NULs */
  char *textBuffer;        /* the 23 texts one after the other */
  const char *texts[RCX_PROPERTY_TEXT_COUNT];
} ComponentProperty;

/* Slots of ComponentProperty.texts. */
enum RcxPropertySlot {
  RCX_PROP_LEGAL_NOTICE = 0,
  RCX_PROP_COMPANY = 1,
  RCX_PROP_DIVISION = 2,
  RCX_PROP_PRODUCT = 3,
  RCX_PROP_PRODUCT_MAJOR = 4,
  RCX_PROP_PRODUCT_MINOR = 5,
  RCX_PROP_PRODUCT_PATCH = 6,
  RCX_PROP_PRODUCT_BUILD = 7,
  RCX_PROP_FILE_DESCRIPTION = 8,
  RCX_PROP_FILE_MAJOR = 9,
  RCX_PROP_FILE_MINOR = 10,
  RCX_PROP_FILE_PATCH = 11,
  RCX_PROP_FILE_BUILD = 12,
  RCX_PROP_BUILD_DATE = 13,
  RCX_PROP_BUILD_TIME = 14,
  RCX_PROP_SHORT_DESCRIPTION = 15,
  RCX_PROP_LONG_DESCRIPTION = 16,
  RCX_PROP_INTERFACE_PREFIX = 17,
  RCX_PROP_INTERFACE_NAME = 18,
  RCX_PROP_FILE_NAME = 19,
  RCX_PROP_PARENT_PREFIX = 20,
  RCX_PROP_PARENT_NAME = 21,
  RCX_PROP_PARENT_FILE_NAME = 22
};

/* ------------------------------------------------------------------------ */
/* Handle and operation table                                               */
/* ------------------------------------------------------------------------ */

typedef struct RouteControlHandle RouteControlHandle; /* opaque */

typedef struct RouteControlInterface {
  int32_t (*OpenRouter)(RouteControlHandle *h, uint32_t mode, uint32_t routerIndex);
  int32_t (*CloseRouter)(RouteControlHandle *h, uint32_t mode, uint32_t routerIndex);
  int32_t (*ConnectSubpaths)(RouteControlHandle *h, uint32_t mode, uint32_t routerIndex,
                             uint64_t pathValue, const uint32_t *subpathIds, uint32_t subpathCount);
  int32_t (*DisconnectSubpaths)(RouteControlHandle *h, uint32_t mode, uint32_t routerIndex,
                                uint64_t pathValue, const uint32_t *subpathIds,
                                uint32_t subpathCount);
} RouteControlInterface;

/* ------------------------------------------------------------------------ */
/* Configuration database (host side)                                       */
/* ------------------------------------------------------------------------ */

/* Item kinds. */
#define RCX_ITEM_FAMILY 2u
#define RCX_ITEM_DEVICE 4u
#define RCX_ITEM_SUBPATH 5u

/* The router's read-only device record, owned by the database. */
typedef struct DeviceEntry {
  uint8_t reserved0[37];
  char family[75];     /* bytes 37..111: NUL-terminated family keyword */
  uint32_t clockField; /* byte 112: nonzero suppresses the open's clock bits */
  uint8_t reserved116[4];
  uint32_t entryWord;   /* byte 120 */
  uint32_t defaultWord; /* byte 124 */
  uint32_t customWord;  /* byte 128 */
} DeviceEntry;

typedef void (*RcxUnusedSlot)(void);

/* 82 slots; only the named ones are called, every other one may be null. */
typedef struct ConfigDatabaseTable {
  RcxUnusedSlot unused0[8];
  int32_t (*GetNullItemId)(uintptr_t ctx, uint32_t *id);                     /* 8 */
  int32_t (*GetSettingsItem)(uintptr_t ctx, uint32_t *id, uint8_t *present); /* 9 */
  int32_t (*FindItemByName)(uintptr_t ctx, uint32_t kind, const char *name, uint32_t *id,
                            uint8_t *found); /* 10 */
  RcxUnusedSlot unused11;
  int32_t (*FindProperty)(uintptr_t ctx, uint32_t item, const char *key, uint64_t *property,
                          uint8_t *found);                                                /* 12 */
  int32_t (*GetItemDataSlot)(uintptr_t ctx, uint32_t item, void ***cell, uint8_t *valid); /* 13 */
  int32_t (*ReadStringValue)(uintptr_t ctx, uint64_t property, uint64_t *length,
                             const char **text);                                 /* 14 */
  int32_t (*ReadFlagValue)(uintptr_t ctx, uint64_t property, uint8_t *value);    /* 15 */
  int32_t (*ReadNumberValue)(uintptr_t ctx, uint64_t property, uint32_t *value); /* 16 */
  RcxUnusedSlot unused17;
  int32_t (*FirstItemOfKind)(uintptr_t ctx, uint32_t kind, uint32_t *first, uint32_t *count,
                             uint8_t *done); /* 18 */
  int32_t (*NextItemOfKind)(uintptr_t ctx, uint32_t kind, uint32_t current, uint32_t *next,
                            uint8_t *done); /* 19 */
  RcxUnusedSlot unused20[2];
  int32_t (*FirstMemberItem)(uintptr_t ctx, uint32_t kind, uint32_t subpath, uint32_t *first,
                             uint32_t *count, uint8_t *error); /* 22 */
  int32_t (*NextMemberItem)(uintptr_t ctx, uint32_t current, uint32_t *next, uint8_t *done,
                            uint8_t *error); /* 23 */
  RcxUnusedSlot unused24[3];
  int32_t (*FirstChildItem)(uintptr_t ctx, uint32_t kind, uint32_t router, uint32_t *first,
                            uint32_t *count, uint8_t *error); /* 27 */
  int32_t (*NextChildItem)(uintptr_t ctx, uint32_t current, uint32_t *next, uint8_t *done,
                           uint8_t *error); /* 28 */
  RcxUnusedSlot unused29[2];
  int32_t (*ItemOfDeviceNumber)(uintptr_t ctx, uint32_t deviceNumber, uint32_t *id,
                                uint8_t *error); /* 31 */
  RcxUnusedSlot unused32[2];
  int32_t (*GetDeviceSummary)(uintptr_t ctx, uint32_t item, uint32_t *c1, uint32_t *c2,
                              uint32_t *c3, uint32_t *c4, uint32_t *c5, const char **family,
                              uint32_t *c7, uint32_t *c8); /* 34 */
  RcxUnusedSlot unused35[38];
  int32_t (*FetchDeviceRecord)(uintptr_t ctx, uint32_t deviceIndex,
                               const DeviceEntry **entry); /* 73 */
  RcxUnusedSlot unused74[7];
  int32_t (*ReadBoolValue)(uintptr_t ctx, uint64_t property, uint8_t *value); /* 81 */
} ConfigDatabaseTable;

/* ------------------------------------------------------------------------ */
/* Scan service (host side)                                                 */
/* ------------------------------------------------------------------------ */

/* Words 1 to 10 of a scan request at indexes 0 to 9. */
typedef struct ScanRequest {
  uint32_t words[10];
} ScanRequest;

typedef struct ScanData {
  uint64_t segmentCount; /* always 1 */
  uint32_t bitCount;
  uint8_t fill; /* 1: every bit shifted is a one (a fill scan passes 16 bytes only) */
  uint8_t reserved[3];
  const uint32_t *bitsOut;
  uint32_t *capture; /* null when nothing is captured */
} ScanData;

/* What the component puts into the words of a ScanRequest. Indexes are
   into ScanRequest.words. A scan (ScanFill, ScanOut, ScanInOut) gives its
   scan mode, register kind, end state and data form; a state move
   (MoveState) gives only its state argument and end state, and every
   other word of its request is 0. */
#define RCX_WORD_SCAN_MODE 0u
#define RCX_WORD_REGISTER_KIND 1u
#define RCX_WORD_STATE_ARGUMENT 2u
#define RCX_WORD_END_STATE 3u
#define RCX_WORD_DATA_FORM 7u

/* Scan modes. A held scan may be kept back by the service and carried out
   later, in order; a flushed one is done, with every scan held before it,
   when the call returns, and its capture buffer is filled. */
#define RCX_SCAN_MODE_HELD 1u
#define RCX_SCAN_MODE_FLUSH 2u

/* Register kinds. */
#define RCX_REGISTER_INSTRUCTION 1u
#define RCX_REGISTER_DATA 2u

/* End states: where the scan or move leaves the TAP. */
#define RCX_END_RUN_TEST_IDLE 2u
#define RCX_END_PAUSE_DR 5u /* Pause-DR, by way of Run-Test/Idle */
#define RCX_END_PAUSE_IR 6u /* Pause-IR, by way of Run-Test/Idle */

/* Data forms. */
#define RCX_DATA_FORM_FILL 1u /* ScanFill: every bit shifted is a one */
#define RCX_DATA_FORM_BITS 4u /* ScanOut, ScanInOut: bits out (and capture) given */

/* The words every scan request carries with the same value; a state
   move's request holds 0 in them. Words 6 and 9 are 0 in every request. */
#define RCX_SCAN_STATE_ARGUMENT 1u /* word 2 of a scan */
#define RCX_SCAN_FIXED_WORD4 2u
#define RCX_SCAN_FIXED_WORD5 4u
#define RCX_SCAN_FIXED_WORD8 1u

/* The fixed arguments of MoveState, Control and the pod jobs. Control
   with RCX_CONTROL_FINISH finishes a sequence of scans: the component
   sends it before each IdleDelay and last in every driven route
   operation that succeeds. */
#define RCX_MOVE_STATE_LAST_ARGUMENT 1u /* MoveState's last argument; the one before is null */
#define RCX_CONTROL_FINISH 12u
#define RCX_CONTROL_FINISH_ARGUMENT 0u /* the argument sent with it */
#define RCX_POD_JOB_CODE 0x43u         /* the code byte of every PodConnect and PodDisconnect */

/* 56 slots; only the named ones are called. */
typedef struct ScanServiceTable {
  RcxUnusedSlot unused0[5];
  int32_t (*SelectPath)(void *ctx, uint64_t pathValue); /* 5 */
  RcxUnusedSlot unused6[2];
  int32_t (*IdleDelay)(void *ctx, uint32_t delay); /* 8 */
  RcxUnusedSlot unused9[3];
  int32_t (*MoveState)(void *ctx, const ScanRequest *request, const void *unused,
                       uint32_t one);                                               /* 12 */
  int32_t (*ScanFill)(void *ctx, const ScanRequest *request, const ScanData *data); /* 13 */
  RcxUnusedSlot unused14;
  int32_t (*ScanOut)(void *ctx, const ScanRequest *request, const ScanData *data,
                     uint32_t *capture); /* 15 */
  RcxUnusedSlot unused16[3];
  int32_t (*ScanInOut)(void *ctx, const ScanRequest *request, const ScanData *data); /* 19 */
  RcxUnusedSlot unused20[31];
  int32_t (*Control)(void *ctx, uint32_t code, uint64_t argument); /* 51 */
  RcxUnusedSlot unused52[2];
  int32_t (*PodConnect)(void *ctx, uint8_t code, uint64_t pathValue, const uint32_t *subpathIds,
                        uint32_t subpathCount); /* 54 */
  int32_t (*PodDisconnect)(void *ctx, uint8_t code, uint64_t pathValue, const uint32_t *subpathIds,
                           uint32_t subpathCount); /* 55 */
} ScanServiceTable;

/* ------------------------------------------------------------------------ */
/* Handle creation                                                          */
/* ------------------------------------------------------------------------ */

typedef struct CreateHandleParams {
  uint32_t reserved; /* not read */
  uint32_t instance; /* 1 to 23 */
  const ScanServiceTable *scanTable;
  void *scanContext;
  const ConfigDatabaseTable *databaseTable;
  uintptr_t databaseContext;
} CreateHandleParams;

/* ------------------------------------------------------------------------ */
/* The six exports                                                          */
/* ------------------------------------------------------------------------ */

/* Every export returns a status: RCX_OK, a negative RcxStatus, or the
   failure of a host operation passed back unchanged; RCX_E_ARGUMENT for a
   null argument. A create sets the caller's variable
   to null first, then stores the new object in it; a delete takes the
   object out of the variable, sets the variable to null and releases the
   object, and returns RCX_E_ARGUMENT when the variable already holds null. */

/* Allocates a new identity record and stores it in *property: the format,
   and the 23 texts (RcxPropertySlot) in one buffer the record owns. The
   record is the caller's until it hands it to RCX_DeleteProperty.
   RCX_E_NO_MEMORY when there is no memory for it. */
int32_t RCX_CreateProperty(ComponentProperty **property);

/* Releases a record made by RCX_CreateProperty, with its text buffer. */
int32_t RCX_DeleteProperty(ComponentProperty **property);

/* Allocates the operation table and stores it in *table. It holds no
   state: one table serves every handle, and its operations stay valid
   until RCX_DeleteInterface. An OpenRouter or CloseRouter that fails
   detaches the handle from its shared state: every later route operation
   on it returns RCX_E_ARGUMENT, and it can only be deleted. */
int32_t RCX_CreateInterface(RouteControlInterface **table);

/* Releases a table made by RCX_CreateInterface. */
int32_t RCX_DeleteInterface(RouteControlInterface **table);

/* Creates a handle for one instance (params->instance, 1 to 23) and stores
   it in *handle as soon as it is allocated: it reads the probe and router
   settings and a record for every device and subpath from the database,
   stores those records in the items' private-data cells, and joins the
   state shared by the handles of the same probe. params is read only
   during the call; the tables and contexts it names stay the host's and
   must outlive the handle. A failed creation may leave a partly built
   handle in *handle: pass it to RCX_DeleteHandle whatever the status. */
int32_t RCX_CreateHandle(RouteControlHandle **handle, const CreateHandleParams *params);

/* Frees the records the handle stored in item cells (the cells it finds
   still holding them are set to null), leaves the shared state and
   releases the handle. The database is not called. Deletion always
   completes; RCX_E_NO_RECORD when a cell no longer held the handle's
   record. */
int32_t RCX_DeleteHandle(RouteControlHandle **handle);

/* Pointer types for hosts that resolve the exports at run time. */
typedef int32_t (*RCX_CreatePropertyFn)(ComponentProperty **);
typedef int32_t (*RCX_DeletePropertyFn)(ComponentProperty **);
typedef int32_t (*RCX_CreateInterfaceFn)(RouteControlInterface **);
typedef int32_t (*RCX_DeleteInterfaceFn)(RouteControlInterface **);
typedef int32_t (*RCX_CreateHandleFn)(RouteControlHandle **, const CreateHandleParams *);
typedef int32_t (*RCX_DeleteHandleFn)(RouteControlHandle **);

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

#if defined(__cplusplus)
#define RCX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RCX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else /* C99: a negative array size stops the build */
#define RCX_ASSERT_NAME2(line) rcx_layout_check_##line
#define RCX_ASSERT_NAME(line) RCX_ASSERT_NAME2(line)
#define RCX_STATIC_ASSERT(cond, msg) typedef char RCX_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define RCX_SLOT(table, field) (offsetof(table, field) / sizeof(void *))
RCX_STATIC_ASSERT(sizeof(ComponentProperty) == 208, "ComponentProperty is 208 bytes");
RCX_STATIC_ASSERT(offsetof(ComponentProperty, textSize) == 8, "textSize at 8");
RCX_STATIC_ASSERT(offsetof(ComponentProperty, textBuffer) == 16, "textBuffer at 16");
RCX_STATIC_ASSERT(offsetof(ComponentProperty, texts) == 24, "texts at 24");
RCX_STATIC_ASSERT(sizeof(RouteControlInterface) == 32, "four operation slots");
RCX_STATIC_ASSERT(sizeof(CreateHandleParams) == 40, "CreateHandleParams is 40 bytes");
RCX_STATIC_ASSERT(offsetof(CreateHandleParams, instance) == 4, "instance at 4");
RCX_STATIC_ASSERT(offsetof(CreateHandleParams, scanTable) == 8, "scan table at 8");
RCX_STATIC_ASSERT(offsetof(CreateHandleParams, scanContext) == 16, "scan context at 16");
RCX_STATIC_ASSERT(offsetof(CreateHandleParams, databaseTable) == 24, "database table at 24");
RCX_STATIC_ASSERT(offsetof(CreateHandleParams, databaseContext) == 32, "database context at 32");
RCX_STATIC_ASSERT(sizeof(ScanRequest) == 40, "ScanRequest is 40 bytes");
RCX_STATIC_ASSERT(sizeof(ScanData) == 32, "ScanData is 32 bytes");
RCX_STATIC_ASSERT(offsetof(ScanData, bitCount) == 8, "bit count at 8");
RCX_STATIC_ASSERT(offsetof(ScanData, fill) == 12, "fill at 12");
RCX_STATIC_ASSERT(offsetof(ScanData, bitsOut) == 16, "bits out at 16");
RCX_STATIC_ASSERT(offsetof(ScanData, capture) == 24, "capture at 24");
RCX_STATIC_ASSERT(sizeof(DeviceEntry) == 132, "DeviceEntry is 132 bytes");
RCX_STATIC_ASSERT(offsetof(DeviceEntry, family) == 37, "family keyword at 37");
RCX_STATIC_ASSERT(offsetof(DeviceEntry, clockField) == 112, "field at 112");
RCX_STATIC_ASSERT(offsetof(DeviceEntry, entryWord) == 120, "field at 120");
RCX_STATIC_ASSERT(offsetof(DeviceEntry, defaultWord) == 124, "field at 124");
RCX_STATIC_ASSERT(offsetof(DeviceEntry, customWord) == 128, "field at 128");
RCX_STATIC_ASSERT(sizeof(ConfigDatabaseTable) == 82 * sizeof(void *), "82 database slots");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, GetNullItemId) == 8, "slot 8");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, GetSettingsItem) == 9, "slot 9");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, FindItemByName) == 10, "slot 10");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, FindProperty) == 12, "slot 12");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, GetItemDataSlot) == 13, "slot 13");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, ReadStringValue) == 14, "slot 14");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, ReadFlagValue) == 15, "slot 15");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, ReadNumberValue) == 16, "slot 16");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, FirstItemOfKind) == 18, "slot 18");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, NextItemOfKind) == 19, "slot 19");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, FirstMemberItem) == 22, "slot 22");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, NextMemberItem) == 23, "slot 23");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, FirstChildItem) == 27, "slot 27");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, NextChildItem) == 28, "slot 28");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, ItemOfDeviceNumber) == 31, "slot 31");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, GetDeviceSummary) == 34, "slot 34");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, FetchDeviceRecord) == 73, "slot 73");
RCX_STATIC_ASSERT(RCX_SLOT(ConfigDatabaseTable, ReadBoolValue) == 81, "slot 81");
RCX_STATIC_ASSERT(sizeof(ScanServiceTable) == 56 * sizeof(void *), "56 scan service slots");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, SelectPath) == 5, "slot 5");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, IdleDelay) == 8, "slot 8");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, MoveState) == 12, "slot 12");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, ScanFill) == 13, "slot 13");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, ScanOut) == 15, "slot 15");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, ScanInOut) == 19, "slot 19");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, Control) == 51, "slot 51");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, PodConnect) == 54, "slot 54");
RCX_STATIC_ASSERT(RCX_SLOT(ScanServiceTable, PodDisconnect) == 55, "slot 55");
#undef RCX_SLOT
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PYRTESSEL_PYRTESSEL_H */
