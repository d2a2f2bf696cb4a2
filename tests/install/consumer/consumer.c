/* A host built against an installed pyrtessel, linked to the library rather
 * than loading it: it reads the identity record and prints the component's
 * product and file version, so that the install test sees the library at
 * work.
 *
 *   consumer */
#include <pyrtessel/pyrtessel.h>

#include <stdio.h>

int main(void) {
  ComponentProperty *property = NULL;
  int32_t status = RCX_CreateProperty(&property);
  if (status != RCX_OK) {
    fprintf(stderr, "consumer: RCX_CreateProperty: %d %s\n", (int)status, RCX_StatusText(status));
    return 1;
  }
  printf("consumer: %s %s.%s.%s.%s\n", property->texts[RCX_PROP_PRODUCT],
         property->texts[RCX_PROP_FILE_MAJOR], property->texts[RCX_PROP_FILE_MINOR],
         property->texts[RCX_PROP_FILE_PATCH], property->texts[RCX_PROP_FILE_BUILD]);
  status = RCX_DeleteProperty(&property);
  if (status != RCX_OK || property != NULL) {
    fprintf(stderr, "consumer: RCX_DeleteProperty: %d %s\n", (int)status, RCX_StatusText(status));
    return 1;
  }
  return 0;
}
