/*
 * Handles block uploads and downloads on the API and file hosts. preupload inserts a pending file
 * row holding a random token and the uploader's auth cookie, and creates the file's blob. Blocks
 * then arrive through uploadblock or stream writes, each recorded as a range, and uploadover
 * commits once those ranges cover the whole size. Downloads take a token from predownload and read
 * inclusive ranges through downloadblock. file_for_token is the shared check that a token opens a
 * file for writing or reading, and the stream endpoints use it too.
 */
#include "transfer_api.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "crypto_util.h"
#include "range_parser.h"
#include "router.h"

namespace zeph::emulator {

namespace {

// Download tokens stop working after 86400 seconds and are purged whenever a new token is issued.
constexpr std::int64_t kDownloadTokenLifetime = 24 * 3600;

// The "a" value, when sent, must be the caller's own auth cookie.
bool auth_value_ok(const Call& call, const std::string* a) {
  // An absent a passes; a present one is compared in constant time.
  return !a || constant_time_equal(*a, call.session->auth);
}

// Answers with bare text: -7 for an unknown folder, -4 for a name already taken, -1 for no space,
// otherwise id|0| followed by the file base.
void create_upload(Call& call, std::int64_t dir_id) {
  const std::string* name = call.field("filename");
  auto size = field_id(call, "size");
  if (!name || !valid_name(*name)) return reply_refused(call, state::kBadName, "The file name is not valid");
  if (!size) return reply_refused(call, state::kIllegalUpload, "Illegal upload request");
  // A size of 0 gets its own state, while unparsable size text gets the generic illegal-upload
  // state.
  if (*size == 0) return reply_refused(call, state::kEmptyUpload, "The uploaded file could not be null");
  auto mtime = field_id(call, "lastmodifytime");
  bool overwrite = call.field("over_ride") && *call.field("over_ride") == "1";
  bool sec = call.field("sec") && *call.field("sec") == "1";
  auto guard = call.db().lock();
  auto dir = visible_dir(call.svc, *call.session, dir_id);
  if (!dir) return reply_text(call, "-7");
  if (!can_upload(dir->privilege)) return reply_refused(call, state::kNoCreatePermission, "No permission to create a new file");
  // An existing name is refused unless over_ride=1, and upload-code sessions can never overwrite.
  if (file_named(call.db(), dir->id, *name) && (!overwrite || call.session->upload_only())) return reply_text(call, "-4");
  auto [used, quota] = space_of(call.db(), dir->owner);
  // Space is charged to the folder owner's quota: an owner with 9 of 10 units used is refused a
  // 2-unit file.
  if (used + *size > quota) return reply_text(call, "-1");
  std::string token = random_hex(16);
  // The row holds the token and the uploader's auth cookie, so only this session holding this
  // token can write blocks and commit.
  call.db().exec(
      "INSERT INTO files(dir_id, owner_id, name, size, mtime, uptime, sec, pending, token, overwrite, uploader) "
      "VALUES(?,?,?,?,?,?,?,1,?,?,?)",
      {dir->id, dir->owner, *name, *size, mtime.value_or(now_seconds()), now_seconds(), static_cast<std::int64_t>(sec),
       token, static_cast<std::int64_t>(overwrite), call.session->auth});
  std::int64_t id = call.db().last_id();
  // If the blob cannot be created, the file row is removed before throwing, so no pending row is
  // left without data.
  if (!call.svc.blobs.create(id)) {
    delete_file(call.svc, id);
    throw std::runtime_error("cannot create blob");
  }
  // The token goes back as the TOKEN cookie.
  call.res.headers.emplace("Set-Cookie", "TOKEN=" + token + "; path=/");
  reply_text(call, std::to_string(id) + "|0|" + call.svc.config.file_base);
}

// POST file/preupload: dirid, filename, size, over_ride, lastmodifytime, sec.
void preupload(Call& call) {
  // Upload-code sessions must use the accesscode route, which fixes the folder to the code's
  // folder.
  if (call.session->upload_only()) return reply_refused(call, state::kNoCreatePermission, "No permission to create a new file");
  auto dir = field_id(call, "dirid");
  if (!dir) return reply_text(call, "-7");
  create_upload(call, *dir);
}

// POST accesscode/preupload: code (the session's auth cookie), then as above.
void code_preupload(Call& call) {
  const std::string* code = call.field("code");
  // The code must equal the session's own auth cookie, compared in constant time.
  if (!call.session->upload_only() || !code || !constant_time_equal(*code, call.session->auth))
    return reply_refused(call, state::kCodeInvalid, "This code is invalid");
  create_upload(call, call.session->code_dir);
}

// Whether the received ranges cover [0, size).
bool complete(Db& db, std::int64_t file_id, std::int64_t size) {
  std::vector<std::pair<std::int64_t, std::int64_t>> r;
  for (const auto& row : db.query("SELECT start, stop FROM upload_ranges WHERE file_id = ?", {file_id}))
    r.emplace_back(row.i(0), row.i(1));
  std::sort(r.begin(), r.end());
  std::int64_t covered = 0;
  for (auto [a, b] : r) {
    if (a > covered) return false;
    covered = std::max(covered, b);
  }
  return covered >= size;
}

void commit(Call& call, std::int64_t file_id, const std::string& token) {
  auto guard = call.db().lock();
  auto f = file_for_token(call.svc, *call.session, file_id, token, true);
  if (!f || !complete(call.db(), f->id, f->size)) return reply_text(call, "0");
  // The name is checked again because another file may have taken it since preupload. Without
  // overwrite the commit fails; with it, the old file is deleted first.
  if (auto existing = file_named(call.db(), f->dir, f->name)) {
    if (!f->overwrite) return reply_text(call, "0");
    delete_file(call.svc, *existing);
  }
  // Sets the blob to exactly the declared size.
  if (::truncate(call.svc.blobs.path(f->id).c_str(), static_cast<off_t>(f->size)) != 0)
    throw std::runtime_error("cannot size blob");
  // Clearing the token and uploader ends write access; the ranges are no longer needed once
  // coverage is complete.
  call.db().exec("UPDATE files SET pending = 0, token = NULL, uploader = NULL, uptime = ? WHERE id = ?", {now_seconds(), f->id});
  call.db().exec("DELETE FROM upload_ranges WHERE file_id = ?", {f->id});
  reply_text(call, "1");
}

// GET file/uploadover/{id}/{sec}?product=smb&a=&t=
void uploadover(Call& call) {
  auto id = parse_id(call.arg(0));
  // Every failure answers 0, including a missing t parameter.
  if (!id || !call.req.has_param("t") || call.session->upload_only()) return reply_text(call, "0");
  std::string a = call.req.get_param_value("a");
  if (call.req.has_param("a") && !auth_value_ok(call, &a)) return reply_text(call, "0");
  commit(call, *id, call.req.get_param_value("t"));
}

// POST accesscode/uploadover: fileid, code, token.
void code_uploadover(Call& call) {
  auto id = field_id(call, "fileid");
  const std::string* code = call.field("code");
  const std::string* token = call.field("token");
  if (!id || !code || !token || !call.session->upload_only() || !constant_time_equal(*code, call.session->auth))
    return reply_text(call, "0");
  commit(call, *id, *token);
}

// GET file/predownloadnoredirect/{id}
void predownload(Call& call) {
  auto id = parse_id(call.arg(0));
  auto f = id && !call.session->upload_only() ? visible_file(call.svc, *call.session, *id) : std::nullopt;
  // Pending files and files without download privilege look missing. TOKEN is overwritten with
  // deleted, which file_for_token always rejects.
  if (!f || f->first.pending || !can_download(f->second)) {
    call.res.headers.emplace("Set-Cookie", "TOKEN=deleted; path=/");
    return reply_refused(call, state::kFileNotFound, "File is not found");
  }
  std::string token = random_hex(16);
  // Expired tokens are purged each time a token is issued, not on a timer.
  call.db().exec("DELETE FROM download_tokens WHERE created < ?", {now_seconds() - kDownloadTokenLifetime});
  call.db().exec("INSERT INTO download_tokens(token, file_id, user_id, created) VALUES(?,?,?,?)",
                 {token, *id, call.session->user_id, now_seconds()});
  call.res.headers.emplace("Set-Cookie", "TOKEN=" + token + "; path=/");
  reply_text(call, call.svc.config.file_base);
}

// GET file/downloadblock/{id}?a=&t=&random= with "range: bytes=S-E" (inclusive).
void downloadblock(Call& call) {
  auto id = parse_id(call.arg(0));
  std::string a = call.req.get_param_value("a");
  // Null is passed when a is absent, so a missing value passes but an empty one must still match.
  if (!id || !auth_value_ok(call, call.req.has_param("a") ? &a : nullptr))
    return reply_http_error(call, 403, state::kIllegalDownload, "Illegal download request");
  auto f = file_for_token(call.svc, *call.session, *id, call.req.get_param_value("t"), false);
  if (!f) return reply_http_error(call, 403, state::kIllegalDownload, "Illegal download request");
  auto range = parse_byte_range(call.req.get_header_value("range"));
  auto alt = call.req.get_header_value("x-velmor-range");
  if (!range || (!alt.empty() && alt != call.req.get_header_value("range")))
    return reply_http_error(call, 400, 0, "bad range");
  // The end is inclusive: bytes=0-99 is all of a 100-byte file. The refusal holds the length end -
  // start + 1 to at most the configured max body.
  if (range->end >= static_cast<std::uint64_t>(f->size) || range->end - range->start >= call.svc.config.max_body)
    return reply_http_error(call, 416, 0, "range out of bounds");
  std::string data;
  if (!call.svc.blobs.read(f->id, range->start, static_cast<std::size_t>(range->end - range->start + 1), data))
    return reply_http_error(call, 500, 0, "blob read failed");
  // Answers 206 with a Content-Range naming the file's total size.
  call.res.status = 206;
  call.res.set_header("Content-Range", "bytes " + std::to_string(range->start) + "-" + std::to_string(range->end) +
                                           "/" + std::to_string(f->size));
  call.res.set_content(std::move(data), "application/octet-stream");
}

// POST file/uploadblock/{id}{ext}/a=..&t=..&random=.. with "range: bytes=S-E"
// (exclusive end) and the bytes as body.
void uploadblock(Call& call) {
  // Path arg 0 is the id followed by an extension; only the leading digits are taken, so 42.bin
  // gives 42.
  std::string head = call.arg(0);
  std::size_t digits = 0;
  while (digits < head.size() && std::isdigit(static_cast<unsigned char>(head[digits]))) ++digits;
  auto id = parse_id(head.substr(0, digits));
  // arg 1 carries a, t and random as form-encoded text in the path itself.
  auto q = parse_form(call.arg(1));
  if (!id || !q || call.args.size() != 2) return reply_http_error(call, 400, state::kIllegalUpload, "Illegal upload request");
  const std::string* a = form_value(*q, "a");
  const std::string* t = form_value(*q, "t");
  if (!t || !auth_value_ok(call, a)) return reply_http_error(call, 403, state::kIllegalUpload, "Illegal upload request");
  auto f = file_for_token(call.svc, *call.session, *id, *t, true);
  if (!f) return reply_http_error(call, 403, state::kIllegalUpload, "Illegal upload request");
  auto range = parse_byte_range(call.req.get_header_value("range"));
  auto alt = call.req.get_header_value("x-velmor-range");
  if (!range || (!alt.empty() && alt != call.req.get_header_value("range")))
    return reply_http_error(call, 400, 0, "bad range");
  // Here the end is exclusive: bytes=0-100 writes all of a 100-byte file. The body must be
  // non-empty and exactly end - start bytes long.
  if (range->end > static_cast<std::uint64_t>(f->size) || range->end - range->start != call.body.size() ||
      call.body.empty())
    return reply_http_error(call, 416, 0, "range out of bounds");
  if (!call.svc.blobs.write(f->id, range->start, call.body.data(), call.body.size()))
    return reply_http_error(call, 500, 0, "blob write failed");
  // Recorded with the same exclusive end that complete expects.
  record_range(call.db(), f->id, range->start, range->end);
  reply_ok(call);
}

// GET file/md5sum/{id}?a=&t=&random=
void md5sum(Call& call) {
  auto id = parse_id(call.arg(0));
  std::string a = call.req.get_param_value("a");
  std::string t = call.req.get_param_value("t");
  if (!id || !auth_value_ok(call, call.req.has_param("a") ? &a : nullptr))
    return reply_refused(call, state::kFileNotFound, "File is not found");
  // Tries the file as a pending upload first, then as a download, so the same t works for either
  // kind of token holder.
  auto f = file_for_token(call.svc, *call.session, *id, t, true);
  if (!f) f = file_for_token(call.svc, *call.session, *id, t, false);
  if (!f) return reply_refused(call, state::kFileNotFound, "File is not found");
  std::string md5 = f->md5;
  // A stored md5 is reused; otherwise the blob is hashed over the declared size.
  if (md5.empty()) {
    md5 = md5_of_file_range(call.svc.blobs.path(f->id), 0, static_cast<std::uint64_t>(f->size));
    if (md5.empty()) md5 = Md5().hex();  // nothing (or not all) received yet
    // Stored only for committed files, since a pending blob may still change.
    if (!f->pending) call.db().exec("UPDATE files SET md5 = ? WHERE id = ?", {md5, f->id});
  }
  if (call.fault.bad_md5) md5 = std::string(md5.size(), '0');
  reply_ok(call, JsonWriter().text("md5sum", md5));
}

}  // namespace

std::optional<FileInfo> file_for_token(Services& svc, const Session& s, std::int64_t file_id,
                                       const std::string& token, bool write) {
  // An empty token, or the deleted marker, opens nothing.
  if (token.empty() || token == "deleted") return std::nullopt;
  auto guard = svc.db.lock();
  auto f = load_file(svc.db, file_id);
  if (!f) return std::nullopt;
  if (write) {
    // Writing needs a pending file uploaded by this same session and its matching token.
    if (!f->pending || f->uploader != s.auth || !constant_time_equal(f->token, token)) return std::nullopt;
    return f;
  }
  // Reading needs a committed file, a session that is not upload-only, and a token issued to this
  // user for this file.
  if (f->pending || s.upload_only()) return std::nullopt;
  auto rows = svc.db.query("SELECT created FROM download_tokens WHERE token = ? AND file_id = ? AND user_id = ?",
                           {token, file_id, s.user_id});
  // A token created at time T still works at T + 86400 and fails one second later.
  if (rows.empty() || rows[0].i(0) + kDownloadTokenLifetime < now_seconds()) return std::nullopt;
  // Access is rechecked through the folder, so a share removed after the token was issued stops
  // the download.
  auto access = visible_dir(svc, s, f->dir);
  if (!access || !can_download(access->privilege)) return std::nullopt;
  return f;
}

// stop is exclusive. Ranges may overlap or repeat, because complete merges them.
void record_range(Db& db, std::int64_t file_id, std::uint64_t start, std::uint64_t stop) {
  db.exec("INSERT INTO upload_ranges(file_id, start, stop) VALUES(?,?,?)",
          {file_id, static_cast<std::int64_t>(start), static_cast<std::int64_t>(stop)});
}

void register_transfer_routes(Router& router) {
  router.add("file/preupload", {kApiHost, kPost, true, true, preupload});
  router.add("accesscode/preupload", {kApiHost, kPost, true, true, code_preupload});
  router.add("file/uploadover", {kApiHost, kAnyMethod, true, true, uploadover});
  router.add("accesscode/uploadover", {kApiHost, kPost, true, true, code_uploadover});
  router.add("file/predownloadnoredirect", {kApiHost, kAnyMethod, true, true, predownload});
  router.add("file/downloadblock", {kFileHost, kGet, true, false, downloadblock});
  router.add("file/uploadblock", {kFileHost, kPost, true, false, uploadblock});
  router.add("file/md5sum", {kFileHost, kGet, true, true, md5sum});
}

}  // namespace zeph::emulator
