// Names of the error texts and sub-codes the client raises with: the keys of the
// ErrorTextTable and the sub-codes of the ErrorCodeTable, each named after its text.
// To raise with a text or sub-code that is not here yet, add its line to the list below;
// error_keys_test checks every line against the error tables.
#pragma once
#include "wire/errors.h"

#include <cstdint>

// X(name, key, text of the key)
#define KEL_ERROR_TEXT_KEYS(X)                                                                                         \
    X(InvalidErrorInfo, 29, "Invalid ERROR info")                                                                      \
    X(DbOpenArea, 30, "dbOpenArea")                                                                                    \
    X(InvalidWorkareaNumber, 31, "Invalid workarea number")                                                            \
    X(Open, 32, "Open")                                                                                                \
    X(IndexKeySpaceExhaustedSetHigherKelAvgIdx, 33, "Index key space exhausted: set higher KelAvgIdx()")               \
    X(DbCreateArea, 34, "dbCreateArea")                                                                                \
    X(DbCreate, 35, "dbCreate")                                                                                        \
    X(MaximumNumberOfRdbmsTableColumnsExceeded, 36, "Maximum number of RDBMS table columns exceeded")                  \
    X(DbGoTo, 39, "dbGoTo")                                                                                            \
    X(RecordNumberShouldBeNumeric, 40, "Record number should be NUMERIC")                                              \
    X(DbSeek, 42, "dbSeek")                                                                                            \
    X(SeekExpression, 43, "SEEK expression")                                                                           \
    X(WriteChangedMemos, 44, "writeChangedMemos")                                                                      \
    X(MemoChgdNotValid, 45, "memoChgd not valid")                                                                      \
    X(GetValue, 46, "GetValue")                                                                                        \
    X(PutValue, 49, "PutValue")                                                                                        \
    X(MemoLimitedTo64K, 50, "MEMO limited to 64K")                                                                     \
    X(Memo1, 51, "MEMO1")                                                                                              \
    X(UnrecognizedType, 53, "Unrecognized type")                                                                       \
    X(UnableToSetFieldValue, 54, "Unable to set field value")                                                          \
    X(OrdCreate, 55, "OrdCreate")                                                                                      \
    X(SetHigherKelIdxLmt, 56, "Set higher KelIdxLmt()")                                                                \
    X(IndexExpresionNotSpecified, 57, "Index expresion not specified")                                                 \
    X(UnableToCompileKeyExpression, 58, "Unable to compile key expression")                                            \
    X(UnableToEvaluateKeyExpression, 59, "Unable to evaluate key expression")                                          \
    X(OrdListAdd, 60, "OrdListAdd")                                                                                    \
    X(InvalidIndexName, 61, "Invalid index name")                                                                      \
    X(IndexBagDoesNotExist, 62, "Index (bag) does not exist")                                                          \
    X(Index2BagDoesNotExist, 63, "Index (2) (bag) does not exist")                                                     \
    X(IndexDoesNotExist, 64, "Index does not exist")                                                                   \
    X(OrdListDel, 65, "OrdListDel")                                                                                    \
    X(IndexIsNotActive, 66, "Index is not active")                                                                     \
    X(OrdListFocus, 67, "OrdListFocus")                                                                                \
    X(OrderNumber, 68, "Order number")                                                                                 \
    X(DboiConditionNotSupported, 70, "DBOI_CONDITION not supported")                                                   \
    X(DbPack, 72, "dbPack")                                                                                            \
    X(CannotPackSharedTable, 73, "Cannot pack SHARED table")                                                           \
    X(DbZap, 74, "dbZap")                                                                                              \
    X(CannotZapSharedTable, 75, "Cannot zap SHARED table")                                                             \
    X(WorkareaNumber, 77, "Workarea number")                                                                           \
    X(ChkRspErr, 81, "ChkRspErr")                                                                                      \
    X(Unknown, 82, "Unknown")                                                                                          \
    X(ExecCmd, 83, "ExecCmd")                                                                                          \
    X(Send, 84, "Send")                                                                                                \
    X(Receive, 85, "Receive")                                                                                          \
    X(ReadMemo1, 86, "ReadMemo1")                                                                                      \
    X(ReadMemo, 88, "ReadMemo")                                                                                        \
    X(WriteMemo, 89, "WriteMemo")                                                                                      \
    X(AttemptToWriteUnchangedMemoField, 90, "Attempt to write unchanged MEMO field")                                   \
    X(WriteMemo1, 91, "WriteMemo1")                                                                                    \
    X(WriteMemo3, 92, "WriteMemo3")                                                                                    \
    X(WriteMemo2, 93, "WriteMemo2")                                                                                    \
    X(NotRspMemoSet, 94, "Not RSP_MEMO_SET")                                                                           \
    X(WapCreate, 95, "WapCreate")                                                                                      \
    X(IndexKeySpaceToLargeSetLowerKelAvgIdx, 96, "Index key space to large: set lower KelAvgIdx()")                    \
    X(IndexKeySpaceToLarge, 97, "Index key space to large")                                                            \
    X(RecordTooWide, 98, "Record too wide")                                                                            \
    X(UnableToExtendCommunicationBuffer, 99, "Unable to extend communication buffer")                                  \
    X(WorkareaMemoryAllocation, 100, "Workarea memory allocation")                                                     \
    X(EncodeChanges, 101, "EncodeChanges")                                                                             \
    X(ChFldsNotValid, 102, "chFlds not valid")                                                                         \
    X(DecodeChanges, 103, "DecodeChanges")                                                                             \
    X(ReceivedRecordIsTooLarge, 104, "Received record is too large")                                                   \
    X(DecodeRecord, 105, "DecodeRecord")                                                                               \
    X(NRColsNotActCNum, 106, "nRCols != actCNum ")                                                                     \
    X(KelLogin, 107, "KelLogin")                                                                                       \
    X(KelIsIdx, 118, "KelIsIdx")                                                                                       \
    X(KelDropIdx, 127, "KelDropIdx")                                                                                   \
    X(KelLogErr, 156, "KelLogErr")                                                                                     \
    X(KelSetScpe, 211, "KelSetScpe")                                                                                   \
    X(ScopeExpression, 212, "SCOPE expression")                                                                        \
    X(InitializeMarking, 225, "InitializeMarking")                                                                     \
    X(MarkingStructures, 226, "Marking structures")                                                                    \
    X(KelSetCps, 314, "KelSetCPS")                                                                                     \
    X(KelSetCpc, 315, "KelSetCPC")                                                                                     \
    X(CommunicationBuffers, 332, "Communication buffers")                                                              \
    X(UnableToInitializeCommunicationEnvironment, 333, "Unable to initialize communication environment")               \
    X(BadAddress, 334, "Bad address?")                                                                                 \
    X(UserNameTooLong, 335, "User name too long")                                                                      \
    X(UnableToLoginInvalidUserPassword, 336, "Unable to login - Invalid user/password?")                               \
    X(KelvaranClientServerIncompatibility, 337, "KELVARAN client & server incompatibility")                            \
    X(KelvaranServerGeneralError, 339, "Kelvaran server general error")                                                \
    X(IncompatibleKelqbwLibVersionLinked, 340, "Incompatible kelqb(w).lib version linked")                             \
    X(UnableToSetTransactionMode, 341, "Unable to set transaction mode")                                               \
    X(CancelledAtUserRequest, 342, "Cancelled at user request")                                                        \
    X(KelconedExeFailedToStart, 343, "Kelconed.exe failed to start")                                                   \
    X(InvalidKeldrvDllVersion, 348, "Invalid KELDRV.DLL version")                                                      \
    X(UnableToLoginInvalidApplicationGlobalPassword, 366, "Unable to login - invalid application/global password")     \
    X(ServerMaintenanceConnectionForbidden, 372, "Server maintenance - connection forbidden")                          \
    X(CommunicationError, 373, "Communication error")                                                                  \
    X(UnableToLoginOsUserNotDefinedInKelvaranServer, 374, "Unable to login - OS user not defined in Kelvaran server")  \
    X(KeepAliveSend, 387, "Send") /* the detail of KelSendKeepAlive; 84 is the one of ExecCmd */                       \
    X(KelSendKeepAlive, 388, "KelSendKeepAlive")                                                                       \
    X(Nofunction, 397, "Nofunction")                                                                                   \
    X(KelPdbLd, 398, "KelPdbLd")                                                                                       \
    X(KelPdbGet, 399, "KelPdbGet")                                                                                     \
    X(RecordTooWide2, 430, "Record too wide 2")                                                                        \
    X(Mojmalloc, 431, "_mojmalloc")                                                                                    \
    X(AddField, 432, "AddField")                                                                                       \
    X(KelvaranDoesNotSupportFieldFlags, 433, "Kelvaran does not support field flags")                                  \
    X(RddExtendType, 434, "rddExtendType")                                                                             \
    X(UnsupportedFieldType, 435, "Unsupported field type")

// X(name, kind, sub-code, description)
#define KEL_ERROR_SUB_CODES(X)                                                                                         \
    X(CreateError, KEL, 1006, "Create error ")                                                                         \
    X(InvalidDatatype, KEL, 1020, "Invalid datatype ")                                                                 \
    X(ExclusiveOpenRequired, KEL, 1023, "Exclusive open required ")                                                    \
    X(InvalidReadonlyWorkareaOperation, KEL, 1025, "Invalid READONLY workarea operation ")                             \
    X(NumberOfSupportedOrdersExceeded, KEL, 1027, "Number of supported orders exceeded ")                              \
    X(NoActiveIndex, KEL, 1201, "No active index ")                                                                    \
    X(InvalidParameters, KEL, 1251, "Invalid parameters ")                                                             \
    X(OutOfMemory, KEL, 1252, "Out of memory ")                                                                        \
    X(InternalLimitExceeded, KEL, 1253, "Internal limit exceeded ")                                                    \
    X(GeneralError, KEL, 1254, "General error ")                                                                       \
    X(InternalError, KEL, 1255, "Internal error ")                                                                     \
    X(WorkareaNotInitialized, KEL, 1256, "Workarea not initialized ")                                                  \
    X(InvalidForwardonlyWorkareaOperation, KEL, 1257, "Invalid FORWARDONLY workarea operation ")                       \
    X(NetworkConnectionLost, NET, 1301, "Network connection lost ")                                                    \
    X(NotConnectedToKelvaran, NET, 1302, "Not connected to Kelvaran ")                                                 \
    X(UnableToConnectToKelvaran, NET, 1303, "Unable to connect to Kelvaran ")                                          \
    X(TransactionRolledBack, SRV, 1400, "Transaction rolled back ")                                                    \
    X(ServerError, SRV, 1401, "Server Error")                                                                          \
    X(OsLoginFailure, OS, 1500, "OS login failure")                                                                    \
    X(OsError, OS, 1501, "OS error")

namespace kel {

namespace TextKey {
// Turns one X(name, key, text) line of the list into the enumerator `name = key,`, dropping the
// text, so the list stays the one place where a key's name and number are written together. For
// example X(Open, 32, "Open") yields Open = 32, and X(KeepAliveSend, 387, "Send") yields
// KeepAliveSend = 387. Two lines may share a text, as KeepAliveSend and Send do, but each name
// must be new: a repeated name redeclares an enumerator and stops the build, while a repeated
// number still compiles, since an enum may hold equal values.
#define KEL_TEXT_KEY_ENUMERATOR(name, key, text) name = key,
// Being unscoped inside its own namespace, callers still write TextKey::Open, yet the value
// converts to an integer without a cast wherever a key is compared or passed. The uint16_t base
// means each key must lie in 0..65535; a larger number in the list makes the enumerator ill-formed
// and fails at compile time. ErrorText finds a key by comparing uint16_t(e.key) with it, so a name
// here yields text only when ErrorTextTable holds an entry with the same number; otherwise the
// lookup gives an empty view.
enum Key : uint16_t {
    // Expands to one enumerator per list line, in list order; each expansion ends in a comma,
    // leaving a trailing comma after the last enumerator, which an enum accepts. Because the text
    // argument is dropped, the string literals never appear in the expanded code, and the texts
    // this header's users see come only from ErrorTextTable. The #undef that follows removes the
    // short helper macro so an including file may define its own macro of that name, while the
    // list macro itself stays defined.
    KEL_ERROR_TEXT_KEYS(KEL_TEXT_KEY_ENUMERATOR)
};
#undef KEL_TEXT_KEY_ENUMERATOR
}  // namespace TextKey

namespace SubCode {
// Same pattern for sub-codes: X(name, kind, code, text) becomes `name = code,`, so
// SubCode::CreateError is 1006 and SubCode::NetworkConnectionLost is 1301. Kind and text are both
// dropped, which is why the bare tokens KEL, NET, SRV and OS in the list need no ErrorKind
// qualification here: they vanish before the compiler sees them. A sub-code alone does not pick a
// description; ErrorDescription needs its kind as well, because ErrorCodeTable lists some numbers,
// such as 1020 and 1025, under both KEL and SQL with different text keys.
#define KEL_SUB_CODE_ENUMERATOR(name, kind, code, text) name = code,
// The uint16_t base matches the subCode field of ErrorCodeEntry and the subCode parameter of
// ErrorDescription, so an enumerator passes there unchanged. The enum carries no kind, so two list
// lines with one code under different kinds would give two names with equal values; only the name
// tells them apart, and the caller must supply the matching ErrorKind separately.
enum Code : uint16_t {
    // Expands the sub-code list in list order, ending with a trailing comma that the enum accepts.
    // Any new line added to the list must use a code that fits in 16 bits, or this expansion fails
    // to compile.
    KEL_ERROR_SUB_CODES(KEL_SUB_CODE_ENUMERATOR)
};
#undef KEL_SUB_CODE_ENUMERATOR
}  // namespace SubCode

}  // namespace kel
