// Protocol classes of the config-centre frame header (`proto_class`).
#ifndef QDTARN_IPC_H
#define QDTARN_IPC_H

namespace qd3 {
namespace ipc {

enum PROTO_CLASS_ENUM {
    TARN_API = 0,  // every frame this library builds
    SYNC_API = 1,
};

}  // namespace ipc
}  // namespace qd3

#endif
