/* The public header as a C99 host meets it. */
#include <pyrtessel/pyrtessel.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  RouteControlInterface table;
  CreateHandleParams params;
  RCX_CreateHandleFn create = 0;
  memset(&table, 0, sizeof table);
  memset(&params, 0, sizeof params);
  (void)create;
  if (strcmp(RCX_StatusText(RCX_E_UNKNOWN_FAMILY),
             "router family is neither driven nor pass-through") != 0) {
    puts("unexpected status text");
    return 1;
  }
  if (sizeof(DeviceEntry) != 132 || offsetof(DeviceEntry, family) != 37) {
    puts("DeviceEntry layout");
    return 1;
  }
  puts("header compiles as C99");
  return 0;
}
