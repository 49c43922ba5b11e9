/* Loads and unloads the library several times, calling one export each
 * time. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    int i;
    if (argc < 2)
        return 2;
    for (i = 0; i < 5; ++i) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        int (*disconnect)(void);
        if (lib == NULL) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        *(void**)(&disconnect) = dlsym(lib, "nt3_disconnect");
        if (disconnect == NULL || disconnect() != 0)
            return 1;
        dlclose(lib);
    }
    printf("loops %d\n", i);
    return 0;
}
