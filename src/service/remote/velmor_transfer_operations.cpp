// The block and stream transfer operations of VelmorDataStoreRemote and their answers.
//
// Owns: slots 27 CreateItem, 28 OpenItem, 29 ReadItem, 30 WriteItem, 31 CompleteItem,
// 38 Md5Sum, 39 OpenStream, 40 CloseStream, 41 ReadChunk, 42 WriteChunk; request kinds 2-6
// (hrtOpenItem ... hrtCompleteItem) and 32-36 (hrtMd5Sum ... hrtWriteChunk), answered by
// HandleTransferAnswer. Data requests go through the file requestor (SendFileGet,
// SendFilePost, SendFileRaw); the create, open and commit requests through the API one.
//
// Not yet built: every slot returns kNotImplemented and the hook handles no kind.
#include "service/remote/json_response.h"
#include "service/remote/velmor_data_store_remote.h"

namespace zeph {

Status VelmorDataStoreRemote::CreateItem(const ContainerInfo&, const ItemInfo&, std::int32_t,
                                         AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::OpenItem(const ItemInfo&, std::int32_t, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::ReadItem(const ItemInfo&, std::int64_t, std::int32_t,
                                       AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::WriteItem(const ItemInfo&, Buffer, std::int64_t, std::int32_t,
                                        AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::CompleteItem(const ItemInfo&, std::int32_t, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::Md5Sum(const ItemInfo&, AsyncResultOut) { return kNotImplemented; }

Status VelmorDataStoreRemote::OpenStream(const ItemInfo&, std::int32_t, std::int64_t,
                                         std::int64_t, const std::string&, std::int32_t,
                                         AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::CloseStream(const ItemInfo&, const std::string&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::ReadChunk(const ItemInfo&, const std::string&, std::int64_t,
                                        std::int32_t, std::int32_t, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::WriteChunk(const ItemInfo&, const std::string&, Buffer,
                                         std::int64_t, std::int32_t, std::int32_t,
                                         AsyncResultOut) {
  return kNotImplemented;
}

// Kinds 2-6 and 32-36. Kinds 3 and 35 take raw bytes, kind 6 a plain-text answer and kinds
// 33-36 the protocol headers; kind 5 is success-only (return false to use the generic rule).
bool VelmorDataStoreRemote::HandleTransferAnswer(RemoteCall& call, const HttpResponse&) {
  switch (call.kind) {
    default:
      return false;
  }
}

}  // namespace zeph
