/*
 * Example host: loads the route-control library at run time, resolves its
 * six exports by name, prints its identity record, and drives one
 * linkmux_p router of a small in-memory board through a scan service that
 * prints every scan it is asked for.
 *
 *   example_host [path/to/libpyrtessel.so]
 */
#include <pyrtessel/pyrtessel.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ------------------------------------------------------------------ */
/* A small board: settings, one router, one core behind one subpath.  */
/* ------------------------------------------------------------------ */

enum { NULL_ID = 0, SETTINGS = 1, ROUTER = 2, CORE = 3, SUBPATH = 4, ITEM_COUNT = 5 };

/* One key of one item. Every value is held as text, and the numeric readers convert it on each
   read. */
typedef struct Property {
  uint32_t item;
  const char *key;
  const char *text;
} Property;

/* A property's handle is its index here plus 1, which leaves 0 for no property. The router's
   DEVICE.NAME is at index 4, so its handle is 5. */
static const Property properties[] = {
    {SETTINGS, "ORBEX.ECOM_DRVR", "C:\\probes\\abc.dll"},
    {SETTINGS, "ORBEX.ECOM_PORT", "1"},
    {SETTINGS, "ROUTER.RGST_SUPPORT", "1"},
    {SETTINGS, "ROUTER.RGST_SYS_OPN", "18"},
    {ROUTER, "DEVICE.NAME", "router0"},
    {ROUTER, "DEVICE.FAMILY", "linkmux_p"},
    {CORE, "DEVICE.NAME", "core0"},
    {CORE, "DEVICE.FAMILY", "cpu"},
    {SUBPATH, "SUBPATH.NAME", "core0_path"},
    {SUBPATH, "SUBPATH.TYPE", "debug"},
    {SUBPATH, "SUBPATH.ADDRESS", "5"},
};
#define PROPERTY_COUNT (sizeof properties / sizeof properties[0])

/* Indexed by item id. Entry 0 belongs to the null id, which the walks below skip. */
static const uint32_t item_kind[ITEM_COUNT] = {0, 1, RCX_ITEM_DEVICE, RCX_ITEM_DEVICE,
                                               RCX_ITEM_SUBPATH};
/* One private-data cell per item id, null at the start because the array is static. */
static void *cells[ITEM_COUNT];
static DeviceEntry entries[2]; /* device index 0: router, 1: core */

/* The range check comes first, so handle 0 gives NULL and does not index before the array. */
static const Property *property_of(uint64_t handle) {
  return handle >= 1 && handle <= PROPERTY_COUNT ? &properties[handle - 1] : NULL;
}

/* This and the other database callbacks ignore ctx, because the board lives in static data. They
   answer through their out-pointers and return 0 for success. */
static int32_t get_null_item_id(uintptr_t ctx, uint32_t *id) {
  (void)ctx;
  *id = NULL_ID;
  return 0;
}
static int32_t get_settings_item(uintptr_t ctx, uint32_t *id, uint8_t *present) {
  (void)ctx;
  *id = SETTINGS;
  *present = 1;
  return 0;
}
static int32_t find_item_by_name(uintptr_t ctx, uint32_t kind, const char *name, uint32_t *id,
                                 uint8_t *found) {
  (void)ctx, (void)kind, (void)name;
  *id = 0xFFFFFFFFu; /* the board has no family items */
  *found = 0;
  return 0;
}
static int32_t find_property(uintptr_t ctx, uint32_t item, const char *key, uint64_t *handle,
                             uint8_t *found) {
  size_t i;
  (void)ctx;
  *handle = 0;
  *found = 0;
  /* The loop runs on after a match, so the last entry would win if an item had a key twice. In
     this table each item's keys are distinct. */
  for (i = 0; i < PROPERTY_COUNT; ++i) {
    if (properties[i].item == item && strcmp(properties[i].key, key) == 0) {
      *handle = i + 1;
      *found = 1;
    }
  }
  return 0;
}
/* Ids 1 to 4 get the address of their cell; id 0 and ids from 5 up get valid 0 and a null address. */
static int32_t get_item_data_slot(uintptr_t ctx, uint32_t item, void ***cell, uint8_t *valid) {
  (void)ctx;
  *valid = item > NULL_ID && item < ITEM_COUNT;
  *cell = *valid ? &cells[item] : NULL;
  return 0;
}
/* An unknown handle reads as an empty string, so strlen gets a real string in either case. The
   text belongs to the static table and need not be freed. */
static int32_t read_string(uintptr_t ctx, uint64_t handle, uint64_t *length, const char **text) {
  const Property *p = property_of(handle);
  (void)ctx;
  *text = p ? p->text : "";
  *length = strlen(*text);
  return 0;
}
/* Base 0 lets the text choose its base: "18" gives 18, and "0x10" would give 16. Text that does
   not start with a number, such as "debug", gives 0. */
static int32_t read_number(uintptr_t ctx, uint64_t handle, uint32_t *value) {
  const Property *p = property_of(handle);
  (void)ctx;
  *value = p ? (uint32_t)strtoul(p->text, NULL, 0) : 0;
  return 0;
}
/* Builds on read_number, so "1" reads as 1 and "debug" as 0. */
static int32_t read_flag(uintptr_t ctx, uint64_t handle, uint8_t *value) {
  uint32_t number;
  read_number(ctx, handle, &number);
  *value = number != 0;
  return 0;
}
/* Counting down leaves the lowest matching id in *first, because each match overwrites the one
   before. For devices it meets 3 and then 2, and so answers 2 with count 2. With no match, done
   stays 1. */
static int32_t first_item_of_kind(uintptr_t ctx, uint32_t kind, uint32_t *first, uint32_t *count,
                                  uint8_t *done) {
  uint32_t id;
  (void)ctx;
  *count = 0;
  *done = 1;
  for (id = ITEM_COUNT - 1; id > NULL_ID; --id) {
    if (item_kind[id] == kind) {
      *first = id;
      *done = 0;
      ++*count;
    }
  }
  return 0;
}
/* Searches upward from the id after current, matching the start that first_item_of_kind gives. For
   devices, 2 leads to 3, and after 3 the walk is done. */
static int32_t next_item_of_kind(uintptr_t ctx, uint32_t kind, uint32_t current, uint32_t *next,
                                 uint8_t *done) {
  uint32_t id;
  (void)ctx;
  *done = 1;
  for (id = current + 1; id < ITEM_COUNT; ++id) {
    if (item_kind[id] == kind) {
      *next = id;
      *done = 0;
      return 0;
    }
  }
  return 0;
}
static int32_t fetch_device_record(uintptr_t ctx, uint32_t index, const DeviceEntry **entry) {
  (void)ctx;
  /* The index is unsigned, so one comparison covers the whole range of entries. */
  if (index >= 2) return -1;
  *entry = &entries[index];
  return 0;
}

/* ------------------------------------------------------------------ */
/* A scan service that prints every request.                          */
/* ------------------------------------------------------------------ */

static const char *register_name(uint32_t kind) { return kind == 1 ? "IR" : "DR"; }

static int32_t select_path(void *ctx, uint64_t path) {
  (void)ctx;
  printf("    select path 0x%llx\n", (unsigned long long)path);
  return 0;
}
static int32_t idle_delay(void *ctx, uint32_t delay) {
  (void)ctx;
  printf("    idle delay %u\n", delay);
  return 0;
}
static int32_t move_state(void *ctx, const ScanRequest *r, const void *unused, uint32_t one) {
  (void)ctx, (void)unused, (void)one;
  printf("    move state (%u, end %u)\n", r->words[2], r->words[3]);
  return 0;
}
static int32_t scan_fill(void *ctx, const ScanRequest *r, const ScanData *d) {
  (void)ctx;
  printf("    fill %s with %u ones (end %u)\n", register_name(r->words[1]), d->bitCount,
         r->words[3]);
  return 0;
}
/* Prints the first data word alone, whatever the bit count, and leaves capture unwritten. */
static int32_t scan_out(void *ctx, const ScanRequest *r, const ScanData *d, uint32_t *capture) {
  (void)ctx, (void)capture;
  printf("    write %s %2u bits 0x%06x (mode %u, end %u)\n", register_name(r->words[1]),
         d->bitCount, d->bitsOut[0], r->words[0], r->words[3]);
  return 0;
}
/* The capture buffer is optional, hence the test. Its first word is filled in, while the printed
   value is the data sent out. */
static int32_t scan_in_out(void *ctx, const ScanRequest *r, const ScanData *d) {
  (void)ctx;
  /* Every port reads back ready with both status bits set. */
  if (d->capture) d->capture[0] = 0x000023;
  printf("    read  %s %2u bits 0x%06x (mode %u, end %u)\n", register_name(r->words[1]),
         d->bitCount, d->bitsOut[0], r->words[0], r->words[3]);
  return 0;
}
static int32_t control(void *ctx, uint32_t code, uint64_t argument) {
  (void)ctx, (void)argument;
  printf("    finish (control %u)\n", code);
  return 0;
}

/* ------------------------------------------------------------------ */

static int report(const char *what, int32_t status) {
  printf("%-32s %4d  %s\n", what, status, RCX_StatusText(status));
  return status;
}

/* Returns a usable address or ends the process, so main need not check the results. Main stores
   them through a void ** cast because ISO C defines no conversion from an object pointer to a
   function pointer. */
static void *resolve(void *library, const char *name) {
  void *symbol = dlsym(library, name);
  if (!symbol) {
    fprintf(stderr, "missing export %s\n", name);
    exit(1);
  }
  return symbol;
}

int main(int argc, char **argv) {
  /* The default path contains a slash, so dlopen takes it relative to the current directory and
     does not search the library paths. */
  const char *path = argc > 1 ? argv[1] : "./libpyrtessel.so";
  ConfigDatabaseTable database;
  ScanServiceTable scan;
  CreateHandleParams params;
  /* The pointers start as NULL so that the later tests can tell whether a create call produced
     anything. */
  ComponentProperty *property = NULL;
  RouteControlInterface *table = NULL;
  RouteControlHandle *handle = NULL;
  uint32_t subpaths[1] = {SUBPATH};
  void *library;
  int i, failures = 0;
  RCX_CreatePropertyFn create_property;
  RCX_DeletePropertyFn delete_property;
  RCX_CreateInterfaceFn create_interface;
  RCX_DeleteInterfaceFn delete_interface;
  RCX_CreateHandleFn create_handle;
  RCX_DeleteHandleFn delete_handle;

  /* RTLD_NOW resolves all undefined symbols at load time, so a missing one shows up here and not
     in the middle of a scan. RTLD_LOCAL keeps the library's symbols out of later lookups by other
     libraries. */
  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  *(void **)&create_property = resolve(library, "RCX_CreateProperty");
  *(void **)&delete_property = resolve(library, "RCX_DeleteProperty");
  *(void **)&create_interface = resolve(library, "RCX_CreateInterface");
  *(void **)&delete_interface = resolve(library, "RCX_DeleteInterface");
  *(void **)&create_handle = resolve(library, "RCX_CreateHandle");
  *(void **)&delete_handle = resolve(library, "RCX_DeleteHandle");

  if (report("RCX_CreateProperty", create_property(&property)) == 0) {
    for (i = 0; i < RCX_PROPERTY_TEXT_COUNT; ++i)
      printf("  [%2d] %s\n", i, property->texts[i]);
  }
  /* Comes after the printing because the texts are read through property. */
  failures += report("RCX_DeleteProperty", delete_property(&property)) != 0;

  /* Slots not assigned below stay null, among them the member and child walks, so the steps that
     follow must not need them. */
  memset(&database, 0, sizeof database);
  database.GetNullItemId = get_null_item_id;
  database.GetSettingsItem = get_settings_item;
  database.FindItemByName = find_item_by_name;
  database.FindProperty = find_property;
  database.GetItemDataSlot = get_item_data_slot;
  database.ReadStringValue = read_string;
  database.ReadFlagValue = read_flag;
  database.ReadNumberValue = read_number;
  /* One function serves both slots, since flags and bools have the same signature and are read
     from the text in the same way. */
  database.ReadBoolValue = read_flag;
  database.FirstItemOfKind = first_item_of_kind;
  database.NextItemOfKind = next_item_of_kind;
  database.FetchDeviceRecord = fetch_device_record;
  /* The family names repeat the DEVICE.FAMILY texts of the two devices, and the order follows the
     device index. Other fields stay zero because the array is static. */
  strcpy(entries[0].family, "linkmux_p");
  strcpy(entries[1].family, "cpu");

  memset(&scan, 0, sizeof scan);
  scan.SelectPath = select_path;
  scan.IdleDelay = idle_delay;
  scan.MoveState = move_state;
  scan.ScanFill = scan_fill;
  scan.ScanOut = scan_out;
  scan.ScanInOut = scan_in_out;
  scan.Control = control;

  memset(&params, 0, sizeof params);
  params.instance = 1;
  params.scanTable = &scan;
  /* The scan callbacks ignore their context, so this pointer only fills the field. */
  params.scanContext = &scan;
  params.databaseTable = &database;
  params.databaseContext = (uintptr_t)&database;

  failures += report("RCX_CreateInterface", create_interface(&table)) != 0;
  /* A failed creation may still leave a handle to delete. */
  failures += report("RCX_CreateHandle", create_handle(&handle, &params)) != 0;
  /* The steps need both the table and the handle. They run as nested pairs, open and close around
     connect and disconnect. A failed step is counted but does not stop the later ones, so the
     router is still closed. */
  if (table && handle) {
    failures += report("OpenRouter linkmux_p", table->OpenRouter(handle, 0, 0)) != 0;
    failures += report("ConnectSubpaths core0_path",
                       table->ConnectSubpaths(handle, 0, 0, 0x10, subpaths, 1)) != 0;
    failures += report("DisconnectSubpaths core0_path",
                       table->DisconnectSubpaths(handle, 0, 0, 0x0, subpaths, 1)) != 0;
    failures += report("CloseRouter linkmux_p", table->CloseRouter(handle, 0, 0)) != 0;
  }
  /* The handle goes before the interface table, the reverse of their creation. */
  if (handle) failures += report("RCX_DeleteHandle", delete_handle(&handle)) != 0;
  if (table) failures += report("RCX_DeleteInterface", delete_interface(&table)) != 0;

  /* Must come last, because the delete functions and the table's functions are code inside the
     library. */
  dlclose(library);
  return failures ? 1 : 0;
}
