/* The public header as a C99 host meets it. */
#include <pyrtessel/pyrtessel.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  RouteControlInterface table;
  CreateHandleParams params;
  /* Merely declaring the pointer type is the check; nothing is called through it, and the cast to
     void below keeps the unused variable quiet. */
  RCX_CreateHandleFn create = 0;
  memset(&table, 0, sizeof table);
  memset(&params, 0, sizeof params);
  (void)create;
  if (strcmp(RCX_StatusText(RCX_E_UNKNOWN_FAMILY),
             "router family is neither driven nor pass-through") != 0) {
    puts("unexpected status text");
    return 1;
  }
  /* A known code must give back its own spelling, while -7, which has no name, must give NULL and
     not a placeholder text. */
  if (strcmp(RCX_StatusName(RCX_E_SUBPATH_TYPE), "RCX_E_SUBPATH_TYPE") != 0 ||
      RCX_StatusName(-7) != NULL) {
    puts("unexpected status name");
    return 1;
  }
  {
    /* A host builds and reads requests by the header's names. */
    ScanRequest request;
    memset(&request, 0, sizeof request);
    request.words[RCX_WORD_SCAN_MODE] = RCX_SCAN_MODE_HELD;
    request.words[RCX_WORD_REGISTER_KIND] = RCX_REGISTER_INSTRUCTION;
    request.words[RCX_WORD_STATE_ARGUMENT] = RCX_SCAN_STATE_ARGUMENT;
    request.words[RCX_WORD_END_STATE] = RCX_END_PAUSE_IR;
    request.words[RCX_WORD_DATA_FORM] = RCX_DATA_FORM_FILL;
    /* Word 3 is read by plain number though the writes above use names, so renumbering the words
       or their values can fail here. */
    if (request.words[3] != 6u || RCX_CONTROL_FINISH != 12u || RCX_POD_JOB_CODE != 0x43u) {
      puts("scan request words");
      return 1;
    }
  }
  /* Pins the byte layout hosts rely on, down to the odd offset 37. */
  if (sizeof(DeviceEntry) != 132 || offsetof(DeviceEntry, family) != 37) {
    puts("DeviceEntry layout");
    return 1;
  }
  puts("header compiles as C99");
  return 0;
}
