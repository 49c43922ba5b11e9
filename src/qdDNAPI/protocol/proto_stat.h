// Statistics-tag messages of the data-node protocol, first form.
//
// Unlike the other tag families these functions convert texts themselves:
// writers convert from the character set given to them into UTF-8, readers
// convert from UTF-8 into the client's process-wide character set.
//
// The statistics property block holds the fields a 64-bit mask selects:
// bits 0-13 the common tag fields (bit 0 both name and tag id, bit 3 unused;
// the deleted flag of bit 14 is never part of this block), bits 16-32 the
// statistics fields in declaration order. A text travels as a u16 length
// counting the NUL, then the UTF-8 bytes with the NUL; numbers little-endian.
//
// Cursor writers take the write position in the caller's send buffer and the
// caller's running request length, and advance both by what they write. They
// take no capacity: the caller's buffer holds the largest request, which is
// 14 + QD_ST_BLOCK_MAX bytes for an add and 24 + 67 bytes per condition item
// for a condition query.
#ifndef QD_PROTO_STAT_H
#define QD_PROTO_STAT_H

#include "data_types.h"
#include "os/os_language.h"
#include "proto_base.h"
#include "velora.h"

// Every field of the first-form block (bits 0-2, 4-13 and 16-32).
#define QD_ST_PROP_ALL_V1 0x1FFFF3FF7LL
// Scratch size of one text conversion; also the size of the caller's
// wildcard and UTF-8 scratch buffers.
#define QD_ST_TEXT_SCRATCH 2048
// Largest first-form block: three texts of at most 127 caller bytes, each at
// most doubled by the conversion, and 84 bytes of numbers.
#define QD_ST_BLOCK_MAX (3 * (2 + 2 * 127 + 1) + 84)

#define QD_ST_ERR_NULL_ARG 119501
#define QD_ST_ERR_COND_VALUE 119553   // wildcard value of 32 bytes or more
#define QD_ST_ERR_ITEM_COUNT 119554   // negative condition count
#define QD_ST_ERR_TOO_MANY 119601     // reply with more tags than asked for
#define QD_ST_ERR_SHORT_REPLY 119613

// ---- writers -------------------------------------------------------------

// Converts one NUL-terminated text to UTF-8 and writes it at pBuf as a text;
// *pLenBuf = 2 + its length with the NUL. 0, 119501, 110241 or the
// conversion's code.
int32 package_tag_prop_string(QD_OS_CHARSET charset, char* pBuf, int32* pLenBuf, const char* pTagPropItem);

// Writes the statistics block of nPropMask at pBuf; *pLenBuf = its length.
// A text field is read up to its last byte, which counts as its NUL.
int32 package_st_tag_prop(QD_OS_CHARSET charset, char* pBuf, int32* pLenBuf, const StatsTagProp* pTagProp,
                          int64 nPropMask);

// Add: head, i64 mask, statistics block.
int32 proto_package_add_tag(QD_OS_CHARSET charset, char*& pSendBufPt, ProtoCmdHeadAPI cmdHead, int64 nPropMask,
                            int32& nLenSendBuf, const StatsTagProp* pTagProp);

// Tag id by name: writes the head and the u16 length and moves the cursor by
// 8, then copies nLenTagName name bytes behind them without moving the
// cursor or touching any length; the caller counts 8 + nLenTagName.
int32 proto_package_query_tagid(char*& pSendBufPt, ProtoCmdHeadAPI cmdHead, uint16 nLenTagName,
                                const char* szTagNameUTF);

// Condition query (by id or by position): head, u32 start, i32 wanted count,
// i64 mask, i16 item count, then the items. Each item is u8 property id, u8
// relation, u16 value length and the UTF-8 value with its NUL; a wildcard
// value (relation 6) is first rewritten into the server's syntax in
// szWildCard. szWildCard and szUTF are scratch buffers of
// QD_ST_TEXT_SCRATCH bytes; nLenString is not used.
int32 proto_package_query_tags_cond(QD_OS_CHARSET charset, char*& pSendBufPt, ProtoCmdHeadAPI cmdHead,
                                    uint32* pStartTagID, int32* pTagCount, int64 nPropMask, int16 nQueryItemCount,
                                    int32& nLenSendBuf, QueryTagPropItem* pQueryItems, char* szWildCard, char* szUTF,
                                    uint16 nLenString);

// Count query: head, i16 item count, the items as above.
int32 proto_package_query_tag_num_cond(QD_OS_CHARSET charset, char*& pSendBufPt, ProtoCmdHeadAPI cmdHead,
                                       int16 nQueryItemNum, int32& nLenSendBuf, QueryTagPropItem* pQueryItems,
                                       char* szWildCard, char* szUTF, uint16 nLenString);

// ---- readers -------------------------------------------------------------
// szUTF is a scratch buffer of QD_ST_TEXT_SCRATCH bytes. Records filled
// before a failure keep what was read.

// Condition reply: i32 result (non-zero is returned as it is), i32 count,
// that many blocks of nPropMask, then exactly the u32 next start id. On entry
// *pTagCount is the capacity of statsTags; on success it and nTagCount hold
// the number of tags read and *pStartTagID the next start id. nRecvBytes
// drops by every byte consumed. 119601 for a count above the capacity or
// below 0, 119613 for a short reply or other trailing bytes.
int32 proto_unpackage_cond_query_tagprop(char* pRecvBufPt, int32& nRecvBytes, int32& nTagCount, int32* pTagCount,
                                         uint32* pStartTagID, int64 nPropMask, StatsTagProp* statsTags, char* szUTF);

// Property reply body behind the result: the whole block, every field.
// Bytes after the last field are not examined.
int32 proto_unpackage_query_tagprop(StatsTagProp* pTagProp, char* pRecvBufPt, int32 nRecvBytes, char* szUTF);

#endif
