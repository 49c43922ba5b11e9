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
    *tree = mxmlLoadFile(nullptr, fp, MXML_OPAQUE_CALLBACK);
    fclose(fp);
    return *tree != nullptr ? 0 : BUFFER_CONFIG_ERR_LOAD;
}
