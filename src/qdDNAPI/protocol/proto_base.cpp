// Byte order, value packing, command heads, result codes and the record wire
// forms of the data-node protocol.
#include "proto_base.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "record_wire.h"

using namespace qdrecord;

extern "C" {

// ---- command heads --------------------------------------------------------

int32 proto_pack_cmd_head(ProtoCmdHeadAPI cmdHead, char* pBuf, int32* pnBufLen)
{
    // The null tests come first because *pnBufLen is read next: it holds the capacity going in and
    // the length written, 6, coming out. A refused call changes neither the buffer nor *pnBufLen.
    if (pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    if (*pnBufLen < QD_CMD_HEAD_API_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    // Bytes 0-1 hold the timeout, 2 the version, 3 a zero and 4-5 the command. A timeout of 30
    // with command 7 gives 1E 00, the version, 00, 07 00. proto_unpack_cmd_head reads the same
    // offsets, so the two must change together.
    pack_value(&cmdHead.nTimeout, 2, pBuf, false);
    pBuf[2] = (char)cmdHead.nVersion;
    pBuf[3] = 0;
    pack_value(&cmdHead.nCommand, 2, pBuf + 4, false);
    *pnBufLen = QD_CMD_HEAD_API_LEN;
    return 0;
}

// Length is tested before the pointers, so a null buffer passed with length 0 reports 111206 and
// not 110003.
int32 proto_unpack_cmd_head(const char* pBuf, int32 nBufLen, ProtoCmdHeadAPI* pCmdHead, int32* nUsedLen)
{
    if (nBufLen < QD_CMD_HEAD_API_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    if (pBuf == nullptr || pCmdHead == nullptr || nUsedLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    // nReserve is not on the wire, so clearing the struct is what gives it a defined value. Byte 3
    // is skipped without being checked.
    memset(pCmdHead, 0, sizeof(*pCmdHead));
    unpack_value(pBuf, &pCmdHead->nTimeout, 2, false);
    pCmdHead->nVersion = (uint8)pBuf[2];
    unpack_value(pBuf + 4, &pCmdHead->nCommand, 2, false);
    *nUsedLen = QD_CMD_HEAD_API_LEN;
    return 0;
}

// The timeout takes four bytes here against two in the client head, which moves the version to
// byte 4 and the command to bytes 6-7.
int32 proto_pack_cmd_head_srv(ProtoCmdHeadSRV cmdHead, char* pBuf, int32* pnBufLen)
{
    if (pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    if (*pnBufLen < QD_CMD_HEAD_SRV_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    pack_value(&cmdHead.nTimeout, 4, pBuf, false);
    pBuf[4] = (char)cmdHead.nVersion;
    // Byte 5 is left as the buffer holds it.
    pack_value(&cmdHead.nCommand, 2, pBuf + 6, false);
    *pnBufLen = QD_CMD_HEAD_SRV_LEN;
    return 0;
}

int32 proto_unpack_cmd_head_srv(const char* pBuf, int32 nBufLen, ProtoCmdHeadSRV* pCmdHead, int32* nUsedLen)
{
    if (nBufLen < QD_CMD_HEAD_SRV_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    if (pBuf == nullptr || pCmdHead == nullptr || nUsedLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    // This also zeroes nStmpID, which the 8-byte form does not carry. proto_unpack_cmd_head_ext
    // therefore has to fill the stamp after calling this function, not before.
    memset(pCmdHead, 0, sizeof(*pCmdHead));
    unpack_value(pBuf, &pCmdHead->nTimeout, 4, false);
    pCmdHead->nVersion = (uint8)pBuf[4];
    unpack_value(pBuf + 6, &pCmdHead->nCommand, 2, false);
    *nUsedLen = QD_CMD_HEAD_SRV_LEN;
    return 0;
}

// The extended head is the server head with byte 5 cleared and a stamp byte.
int32 proto_pack_cmd_head_ext(ProtoCmdHeadSRV cmdHead, char* pBuf, int32* pnBufLen)
{
    if (pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    // The full 9 bytes must be demanded here, since the nested packer asks for only 8 and the
    // stamp is then written at index 8.
    if (*pnBufLen < QD_CMD_HEAD_EXT_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    // The result needs no test because the checks above already cover both of the nested ones. The
    // call sets *pnBufLen to 8, so the extended length has to be stored after it.
    proto_pack_cmd_head_srv(cmdHead, pBuf, pnBufLen);
    pBuf[5] = 0;
    pBuf[8] = (char)cmdHead.nStmpID;
    *pnBufLen = QD_CMD_HEAD_EXT_LEN;
    return 0;
}

int32 proto_unpack_cmd_head_ext(const char* pBuf, int32 nBufLen, ProtoCmdHeadSRV* pCmdHead, int32* nUsedLen)
{
    if (nBufLen < QD_CMD_HEAD_EXT_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    // The null tests are left to this call, so pBuf[8] and pCmdHead may be touched only once it
    // has returned 0. It reports 8 bytes used, which is raised to 9 below.
    int32 rc = proto_unpack_cmd_head_srv(pBuf, nBufLen, pCmdHead, nUsedLen);
    if (rc != 0)
        return rc;
    pCmdHead->nStmpID = (uint8)pBuf[8];
    *nUsedLen = QD_CMD_HEAD_EXT_LEN;
    return 0;
}

// ---- result codes -----------------------------------------------------------

int32 proto_pack_ret_code(char* pBuf, int32 nBufLen, int32 nRet)
{
    if (pBuf == nullptr)
        return PROTO_ERR_NULL_ARG;
    if (nBufLen < QD_RET_CODE_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    pack_value(&nRet, 4, pBuf, false);
    return 0;
}

int32 proto_unpack_ret_code(char* pBuf, int32 nBufLen, int32* pnRet)
{
    if (pBuf == nullptr || pnRet == nullptr)
        return PROTO_ERR_NULL_ARG;
    if (nBufLen < QD_RET_CODE_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    unpack_value(pBuf, pnRet, 4, false);
    return 0;
}

// *pSendBuf is set to null before the other checks and receives the buffer only at the end, so
// after any later failure there is nothing for the caller to release.
int32 proto_pack_ids_retcodes(const int32 nRet, const int32 nTagNum, const uint32* pTagIdArray,
                              const int32* pErrorCodeArray, char** pSendBuf, int32* nSendLen)
{
    if (pSendBuf == nullptr || nSendLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    *pSendBuf = nullptr;
    // A count that is negative or whose reply would not fit in 32 bits is refused
    // rather than turned into a wrong allocation size.
    if (nTagNum < 0 || nTagNum > (INT32_MAX - QD_RET_CODE_LEN) / 8) {
        *nSendLen = 0;
        return PROTO_ERR_PROTO_RANGE;
    }
    // The arrays may be null when nTagNum is 0; the reply is then just the 4-byte result.
    if (nTagNum > 0 && (pTagIdArray == nullptr || pErrorCodeArray == nullptr)) {
        *nSendLen = 0;
        return PROTO_ERR_NULL_ARG;
    }
    // The range check above keeps this sum within int32: 3 tags give 4 + 24 = 28 bytes, and the
    // largest accepted count, 268435455, gives 2147483644.
    const int32 nLen = QD_RET_CODE_LEN + 8 * nTagNum;
    *nSendLen = nLen;
    char* pBuf = (char*)calloc(1, (size_t)nLen);
    if (pBuf == nullptr)
        return PROTO_ERR_NO_MEMORY;
    pack_value(&nRet, 4, pBuf, false);
    char* p = pBuf + QD_RET_CODE_LEN;
    // Pair i starts at byte 4 + 8i, with the id in its first four bytes and the code in the last
    // four.
    for (int32 i = 0; i < nTagNum; ++i) {
        pack_value(&pTagIdArray[i], 4, p, false);
        pack_value(&pErrorCodeArray[i], 4, p + 4, false);
        p += 8;
    }
    *pSendBuf = pBuf;
    return 0;
}

void decode_err_code(uint16 nErrCode, int32* pErrCode)
{
    if (pErrCode == nullptr)
        return;
    // 20000 stays 20000, while 20001 becomes 110001 and 65535 becomes 155535, which is why the
    // output is wider than the input.
    if (nErrCode == 0)
        *pErrCode = 0;
    else if (nErrCode > 20000)
        *pErrCode = (int32)nErrCode + 90000;
    else
        *pErrCode = nErrCode;
}

// ---- process-communication head ---------------------------------------------

int32 convert_proc_comm_head_base(const char* pBuf, int32 nBufLen, ProcCommHead* pHead, uint32* pTimeOut)
{
    // A null buffer is reported as a short one here, unlike in the command-head readers. Null
    // outputs have their own code, 111209.
    if (pBuf == nullptr || nBufLen < QD_PROC_COMM_HEAD_LEN)
        return PROTO_ERR_SHORT_BUFFER;
    if (pHead == nullptr || pTimeOut == nullptr)
        return PROTO_ERR_NULL_PROC_HEAD;
    // The local fields are in host order, as the queue carries them.
    int32 nSocket;
    // The queue carries this value as 64 bits whatever the pointer width of the process, so it is
    // read into a fixed-width local and converted to the handle type afterwards.
    uint64 nSockData;
    // Offsets such as 15 are not aligned for their types, hence memcpy instead of a cast. The
    // local part is 4 + 8 + 2 + 1 + 4 = 19 bytes, and the 8-byte server head after it makes 27.
    memcpy(&nSocket, pBuf, 4);
    memcpy(&nSockData, pBuf + 4, 8);
    memcpy(&pHead->nThreadNO, pBuf + 12, 2);
    pHead->nStampID = (uint8)pBuf[14];
    memcpy(&pHead->nCurUsrID, pBuf + 15, 4);
    pHead->hSocket = nSocket;
    pHead->hSockData = (HSockData)(uintptr_t)nSockData;
    // The embedded server head is in wire order.
    unpack_value(pBuf + 19, pTimeOut, 4, false);
    // The command lies at offset 6 of the embedded server head, so 19 + 6 = 25. The version and
    // the byte after it, 23 and 24, are not read.
    unpack_value(pBuf + 25, &pHead->nCommType, 2, false);
    return 0;
}

// ---- records ------------------------------------------------------------------

int32 proto_pack_qdrecord(QDRecord* pRecord, uint8 nTagType, char* pBuffer, int32* nBufLen)
{
    return pack_record(pRecord, nTagType, pBuffer, nBufLen, kPackUntyped);
}

int32 proto_pack_qdrecord_with_type(QDRecord* pRecord, uint8 nTagType, char* pBuffer, int32* nBufLen)
{
    return pack_record(pRecord, nTagType, pBuffer, nBufLen, kPackTyped);
}

int32 proto_pack_qdinnerrecord(QDInnerRecord* pRecord, uint8 nTagType, char* pBuffer, int32* nBufLen)
{
    return pack_record(pRecord, nTagType, pBuffer, nBufLen, kPackUntyped);
}

int32 proto_pack_qdinnerrecord_with_type(QDInnerRecord* pRecord, uint8 nTagType, char* pBuffer, int32* nBufLen)
{
    // The type is also stored in the caller's record, which is therefore changed even if packing
    // then fails. The test guards only this store; a null record is still handed to pack_record.
    if (pRecord != nullptr)
        pRecord->nTagType = nTagType;
    return pack_record(pRecord, nTagType, pBuffer, nBufLen, kPackInnerTyped);
}

int32 proto_parse_buffer_to_qdrecord(QDRecord* pRecord, uint8 nTagType, const char* pBuffer, int32* nBufLen,
                                     bool bHasMem)
{
    if (pRecord == nullptr || pBuffer == nullptr || nBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // An untyped record does not carry its own type, so nTagType decides how the value bytes are
    // read and must match the type used when packing.
    return read_record(pRecord, false, nTagType, pBuffer, kUnbounded, nBufLen, in_place_mode(bHasMem),
                       PROTO_ERR_BAD_STR_LEN);
}

int32 proto_parse_buffer_to_qdinnerrecord_with_type(QDInnerRecord* pRecord, const char* pBuffer, int32* nBufLen,
                                                    bool bHasMem)
{
    if (pRecord == nullptr || pBuffer == nullptr || nBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // The type comes from the bytes themselves, so the 0 passed in its place is only a filler.
    return read_record(pRecord, true, 0, pBuffer, kUnbounded, nBufLen, in_place_mode(bHasMem),
                       PROTO_ERR_BAD_STR_LEN);
}

int32 proto_unpack_qdrecord_with_type(QDRecord* pRecord, const char* pBuffer, int32 nBufLen)
{
    (void)nBufLen;
    if (pRecord == nullptr || pBuffer == nullptr)
        return PROTO_ERR_PROTO_NULL;
    return read_record(pRecord, true, 0, pBuffer, kUnbounded, nullptr, StrMode::Allocate, PROTO_ERR_PROTO_RANGE);
}

int32 proto_unpack_qdinnerrecord_with_type(QDInnerRecord* pRecord, const char* pBuffer, int32 nBufLen)
{
    (void)nBufLen;
    if (pRecord == nullptr || pBuffer == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // A local count is needed because this function has no length output and hands the size back
    // through its result.
    int32 nUsed = 0;
    int32 nRet = read_record(pRecord, true, 0, pBuffer, kUnbounded, &nUsed, StrMode::Allocate,
                             PROTO_ERR_PROTO_RANGE);
    // Error codes are positive and a used size is returned negated, so 20 bytes read come back as
    // -20. Callers must test for a result above 0, not for a nonzero one.
    return nRet != 0 ? nRet : -nUsed;
}

// No output capacity is passed, so pOutBuffer must have room for the whole record. The head is
// written before the type and value are checked, so a failed call may leave it partly filled.
int32 proto_serial_qdrecord_buffer(uint8 nTagType, char* pInBuffer, uint16 nRecLen, char* pOutBuffer)
{
    if (pInBuffer == nullptr || pOutBuffer == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (nRecLen < QD_RECORD_HEAD_LEN)
        return PROTO_ERR_PROTO_SHORT;
    // Seconds, milliseconds and quality are converted separately because byte order applies within
    // a field, not across the 8-byte head.
    pack_value(pInBuffer, 4, pOutBuffer, false);
    pack_value(pInBuffer + 4, 2, pOutBuffer + 4, false);
    pack_value(pInBuffer + 6, 2, pOutBuffer + 6, false);
    int32 nPos = QD_RECORD_HEAD_LEN;
    // This test also keeps the index into kValueWidth within the fixed-width types.
    if (is_fixed_type(nTagType)) {
        const int32 w = kValueWidth[nTagType];
        if (nRecLen < nPos + w)
            return PROTO_ERR_PROTO_SHORT;
        pack_value(pInBuffer + nPos, w, pOutBuffer + nPos, false);
    } else if (is_str_blob_type(nTagType)) {
        if (nRecLen < nPos + 2)
            return PROTO_ERR_PROTO_SHORT;
        uint16 nLen;
        // The length is still in host order and is used as a number below, so it is copied out
        // first and put into wire order only when written.
        memcpy(&nLen, pInBuffer + nPos, 2);
        if (nLen == 0 || nLen > QD_MAX_STR_BLOB_LEN)
            return PROTO_ERR_BAD_STR_LEN;
        // A string of 5 bytes needs 8 + 2 + 5 = 15 bytes of input. Bytes beyond that are accepted
        // but not copied.
        if (nRecLen < nPos + 2 + nLen)
            return PROTO_ERR_PROTO_SHORT;
        pack_value(&nLen, 2, pOutBuffer + nPos, false);
        memcpy(pOutBuffer + nPos + 2, pInBuffer + nPos + 2, nLen);
    } else {
        return PROTO_ERR_BAD_TAG_TYPE;
    }
    return 0;
}

// ---- bounded record readers ----------------------------------------------

int32 proto_parse_buffer_to_qdrecord_bounded(QDRecord* pRecord, uint8 nTagType, const char* pBuffer, int32 nLeft,
                                             int32* nBufLen, bool bHasMem)
{
    if (pRecord == nullptr || pBuffer == nullptr || nBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // nLeft counts from pBuffer to the end of the received bytes, so a caller walking several
    // records must lower it by *nBufLen after each one.
    return read_record(pRecord, false, nTagType, pBuffer, nLeft, nBufLen, in_place_mode(bHasMem),
                       PROTO_ERR_BAD_STR_LEN);
}

int32 proto_unpack_qdrecord_with_type_bounded(QDRecord* pRecord, const char* pBuffer, int32 nLeft, int32* pUsedLen)
{
    if (pRecord == nullptr || pBuffer == nullptr)
        return PROTO_ERR_PROTO_NULL;
    return read_record(pRecord, true, 0, pBuffer, nLeft, pUsedLen, StrMode::Allocate, PROTO_ERR_PROTO_RANGE);
}

}  // extern "C"
