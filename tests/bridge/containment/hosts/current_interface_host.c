/* A host built against the current header: it starts beside the library
 * and names the interface it was built for. */
#include "Bridge/ZorvikBridge.h"

#include <stdio.h>

int main(void) {
    zorvik_free(NULL);
    printf("interface %d\n", ZORVIK_BRIDGE_INTERFACE);
    return 0;
}
