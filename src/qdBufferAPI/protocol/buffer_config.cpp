#include "buffer_config.h"

#include <cstdio>

#include "config_manager.h"

namespace {
constexpr int32 kPathLen = 512;
}

extern "C" int32 buffer_config_load(const char* pathFormat, mxml_node_t** tree)
{
    *tree = nullptr;
    char path[kPathLen];
    int32 rc = config_build_file_all_path_by_relative_path(path, kPathLen, "DE3Deziri.xml");
    if (rc != 0) {
        printf("Get config file path failed, error code is %d\n", rc);
        return rc;
    }
    printf(pathFormat, path);
    FILE* fp = fopen(path, "r");
    if (fp == nullptr)
        return BUFFER_CONFIG_ERR_OPEN;
    // Loaded under a node of our own: a file that breaks off inside its
    // first element leaves that element unlinked when Mini-XML loads it
    // without a parent, and it is never freed.
    mxml_node_t* top = mxmlNewElement(MXML_NO_PARENT, "DE3Deziri");
    if (top == nullptr) {
        fclose(fp);
        return BUFFER_CONFIG_ERR_LOAD;
    }
    mxml_node_t* loaded = mxmlLoadFile(top, fp, MXML_OPAQUE_CALLBACK);
    fclose(fp);
    if (loaded == nullptr) {
        mxmlDelete(top);
        return BUFFER_CONFIG_ERR_LOAD;
    }
    *tree = top;
    return 0;
}
