// Started by the spawn tests. With argument zero "hang" it waits to be
// killed; otherwise it writes its argument count and its arguments, one a
// line, to the file named by QDOS_CHILD_OUT.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc >= 1 && strcmp(argv[0], "hang") == 0) {
        for (;;)
            pause();
    }
    const char* out = getenv("QDOS_CHILD_OUT");
    if (out == nullptr)
        return 2;
    FILE* f = fopen(out, "w");
    if (f == nullptr)
        return 3;
    fprintf(f, "%d\n", argc);
    for (int i = 0; i < argc; ++i)
        fprintf(f, "%s\n", argv[i]);
    fclose(f);
    return 0;
}
