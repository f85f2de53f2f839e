/*
 * Serves the file endpoints of the API host. Each handler reads path arguments or form fields from
 * a Call, checks visibility and rights through the access helpers, and answers with reply_ok or a
 * refusal carrying a state code. The listing reads file rows joined with their links into Listed
 * records, sorts them in memory and pages them. Delete, rename, move and copy take the database
 * lock first and resolve the file through named_file, which sends its own refusal. Copy adds a row
 * and duplicates the stored bytes inside one transaction, and the two preview endpoints answer a
 * URL whose handler returns the raw bytes.
 */
#include "file_api.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "access.h"
#include "router.h"

namespace zeph::emulator {

namespace {

// A listed file with the id of its link, which is 0 when the LEFT JOIN found none; "share" sorting
// and the "linkid" field both test it against zero.
struct Listed {
  FileInfo f;
  std::int64_t link = 0;
};

// Lower-cased text after the last dot: "a.tar.GZ" gives "gz", and a name with no dot, or ending in
// a dot, gives an empty text.
std::string extension_lower(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Sorts by one of the service's sort texts; unknown or empty texts keep upload order.
void sort_files(std::vector<Listed>& v, const std::string& order) {
  using L = const Listed&;
  // A "desc" suffix counts only after a non-empty base: "sizedesc" sorts by size descending, while
  // "desc" alone is the unknown base "desc" and leaves the order unchanged.
  bool desc = order.size() > 4 && order.compare(order.size() - 4, 4, "desc") == 0;
  std::string base = desc ? order.substr(0, order.size() - 4) : order;
  std::function<bool(L, L)> less;
  if (base == "title") less = [](L a, L b) { return lower(a.f.name) < lower(b.f.name); };
  else if (base == "size") less = [](L a, L b) { return a.f.size < b.f.size; };
  else if (base == "modifytime") less = [](L a, L b) { return a.f.mtime < b.f.mtime; };
  else if (base == "filetype") less = [](L a, L b) { return extension_lower(a.f.name) < extension_lower(b.f.name); };
  else if (base == "share") less = [](L a, L b) { return (a.link != 0) < (b.link != 0); };
  else return;
  // stable_sort keeps equal elements in the id order of the query, and descending swaps the
  // arguments rather than reversing the result, so ties stay in ascending id order in both
  // directions.
  std::stable_sort(v.begin(), v.end(), [&](L a, L b) { return desc ? less(b, a) : less(a, b); });
}

// GET file/listrandom/{dir}/LOGO/{sort}/{first}/{count}
void list_random(Call& call) {
  auto dir_id = parse_id(call.arg(0));
  auto first = parse_id(call.arg(3));
  auto count = parse_id(call.arg(4));
  // The path must have exactly five segments, and dir, first and count must all parse as ids; the
  // sort text is not checked here.
  if (!dir_id || !first || !count || call.args.size() != 5)
    return reply_refused(call, state::kNoResourceId, "NO resource ID");
  if (call.session->upload_only()) return reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
  auto guard = call.db().lock();
  if (!visible_dir(call.svc, *call.session, *dir_id)) return reply_refused(call, state::kDirMissing, "The directory does not exist");
  std::vector<Listed> files;
  // Pending uploads are left out, and ORDER BY f.id gives the upload order that unknown sort texts
  // keep.
  for (const auto& r : call.db().query(
           "SELECT f.id, f.dir_id, f.owner_id, f.name, f.size, f.mtime, f.uptime, f.sec, COALESCE(l.id, 0) "
           "FROM files f LEFT JOIN links l ON l.file_id = f.id WHERE f.dir_id = ? AND f.pending = 0 ORDER BY f.id",
           {*dir_id})) {
    Listed l;
    l.f.id = r.i(0);
    l.f.dir = r.i(1);
    l.f.owner = r.i(2);
    l.f.name = r.s(3);
    l.f.size = r.i(4);
    l.f.mtime = r.i(5);
    l.f.uptime = r.i(6);
    l.f.sec = static_cast<int>(r.i(7));
    l.link = r.i(8);
    files.push_back(std::move(l));
  }
  sort_files(files, call.arg(2));
  JsonArray list;
  // A page holds at most 1000 entries and never runs past the end. With 30 files, first 25 and
  // count 10, end is min(30, 35) = 30, so five entries go out; a first at or past the end yields
  // an empty list.
  std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(files.size()), *first + std::min<std::int64_t>(*count, 1000));
  for (std::int64_t k = *first; k < end; ++k) {
    const Listed& l = files[static_cast<std::size_t>(k)];
    JsonWriter w;
    w.text("fileid", std::to_string(l.f.id))
        .text("name", l.f.name)
        .text("size", std::to_string(l.f.size))
        .text("modifytime", format_time(l.f.mtime))
        .text("time", format_time(l.f.uptime))
        .text("state", "0")
        .text("sec", l.f.sec ? "1" : "0");
    if (l.link) w.text("linkid", std::to_string(l.link));
    list.add(w.str());
  }
  // total counts every listed file in the directory, not only the page.
  reply_ok(call, JsonWriter().raw("list", list.str()).number("total", static_cast<std::int64_t>(files.size())));
}

// The file named by "fileid" with the caller's rights; answers the refusal itself.
std::optional<std::pair<FileInfo, int>> named_file(Call& call) {
  auto id = field_id(call, "fileid");
  // A missing or unparsable fileid gets the same not-found refusal as a file the caller cannot
  // see.
  auto f = id ? visible_file(call.svc, *call.session, *id) : std::nullopt;
  if (!f) reply_refused(call, state::kFileNotFound, "File is not found");
  return f;
}

// POST file/delete: fileid. Pending uploads may be removed by the session that made them.
void remove(Call& call) {
  auto guard = call.db().lock();
  auto f = named_file(call);
  if (!f) return;
  // A pending upload skips the rights check; a finished file needs manage rights and a session
  // that is not upload-only.
  if (!f->first.pending && (!can_manage(f->second) || call.session->upload_only()))
    return reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
  delete_file(call.svc, f->first.id);
  reply_ok(call);
}

// POST file/rename: fileid, filename.
void rename(Call& call) {
  auto guard = call.db().lock();
  const std::string* name = call.field("filename");
  // The name is checked before the file is looked up, so a bad name is refused even for an unknown
  // file.
  if (!name || !valid_name(*name)) return reply_refused(call, state::kBadName, "The file name is not valid");
  auto f = named_file(call);
  if (!f) return;
  if (f->first.pending || !can_manage(f->second))
    return reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
  auto existing = file_named(call.db(), f->first.dir, *name);
  // A clash with the file itself is allowed, so renaming a file to its current name succeeds.
  if (existing && *existing != f->first.id)
    return reply_refused(call, state::kNameExists, "Filename already exists, please enter another one");
  call.db().exec("UPDATE files SET name = ? WHERE id = ?", {*name, f->first.id});
  reply_ok(call);
}

// POST file/move and file/copy: fileid, targetid, override.
void move_or_copy(Call& call, bool copy) {
  auto guard = call.db().lock();
  auto f = named_file(call);
  if (!f) return;
  if (f->first.pending) return reply_refused(call, state::kFileNotFound, "File is not found");
  // Copy needs download rights on the source, and move needs manage rights.
  if (copy ? !can_download(f->second) : !can_manage(f->second))
    return reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
  auto target_id = field_id(call, "targetid");
  auto target = target_id ? visible_dir(call.svc, *call.session, *target_id) : std::nullopt;
  if (!target) return reply_refused(call, state::kTargetDirMissing, "Target folder does not exist");
  // Both need upload rights on the target, and a move must keep the same owner because it only
  // changes dir_id.
  if (!can_upload(target->privilege) || (!copy && target->owner != f->first.owner))
    return reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
  bool overwrite = call.field("override") && *call.field("override") == "1";
  if (target->id == f->first.dir) {
    if (!copy) return reply_refused(call, state::kMoveSameDir, "Move to the same directory");
    return reply_refused(call, state::kSameResource, "Cannot Move File:the source resource and the target resource are the same");
  }
  // With override=1 the file already holding the name in the target is deleted first; without it
  // the request is refused.
  if (auto existing = file_named(call.db(), target->id, f->first.name)) {
    if (!overwrite) return reply_refused(call, state::kNameExists, "Filename already exists, please enter another one");
    delete_file(call.svc, *existing);
  }
  if (!copy) {
    call.db().exec("UPDATE files SET dir_id = ? WHERE id = ?", {target->id, f->first.id});
    return reply_ok(call);
  }
  auto [used, quota] = space_of(call.db(), target->owner);
  // Space is charged to the target's owner. With 90 used of a quota of 100, a 20-byte copy gives
  // 110 > 100 and is refused, while a 10-byte copy gives exactly 100 and passes.
  if (used + f->first.size > quota) return reply_refused(call, state::kNoSpace, "Not enough space");
  Db::Transaction tx(call.db());
  // The copy keeps name, size, mtime and sec, takes the target's owner and a fresh upload time,
  // and stores NULL as md5 when the source has none.
  call.db().exec(
      "INSERT INTO files(dir_id, owner_id, name, size, mtime, uptime, sec, pending, md5) "
      "VALUES(?,?,?,?,?,?,?,0,?)",
      {target->id, target->owner, f->first.name, f->first.size, f->first.mtime, now_seconds(),
       static_cast<std::int64_t>(f->first.sec), f->first.md5.empty() ? DbValue(nullptr) : DbValue(f->first.md5)});
  std::int64_t new_id = call.db().last_id();
  // Throwing here leaves the transaction uncommitted, so the new row is never committed without
  // its bytes.
  if (!call.svc.blobs.copy(f->first.id, new_id)) throw std::runtime_error("blob copy failed");
  tx.commit();
  reply_ok(call);
}

void move(Call& call) { move_or_copy(call, false); }
void copy(Call& call) { move_or_copy(call, true); }

// Shared by both preview endpoints: the id is a path argument, and only a name whose lower-cased
// extension is in kinds gets a URL, which points at preview_bytes.
void preview(Call& call, const std::vector<std::string>& kinds) {
  auto id = parse_id(call.arg(0));
  auto f = id ? visible_file(call.svc, *call.session, *id) : std::nullopt;
  if (!f || f->first.pending) return reply_refused(call, state::kFileNotFound, "File is not found");
  if (!can_download(f->second)) return reply_refused(call, state::kIllegalDownload, "Illegal download request");
  if (std::find(kinds.begin(), kinds.end(), extension_lower(f->first.name)) == kinds.end())
    return reply_refused(call, state::kBadName, "The file name is not valid");
  reply_ok(call, JsonWriter().text("url", call.svc.config.api_base + "/file/preview/" + std::to_string(*id)));
}

void pic_preview(Call& call) { preview(call, {"jpg", "jpeg", "png", "gif", "bmp", "webp"}); }
void video_preview(Call& call) { preview(call, {"mp4", "avi", "mkv", "mov", "wmv", "flv", "webm"}); }

// GET file/preview/{id}: the bytes of a file the caller may download (at most 64 MiB).
void preview_bytes(Call& call) {
  auto id = parse_id(call.arg(0));
  auto f = id ? visible_file(call.svc, *call.session, *id) : std::nullopt;
  if (!f || f->first.pending || !can_download(f->second)) return reply_http_error(call, 404, state::kFileNotFound, "File is not found");
  // 64 << 20 is 67108864 bytes; a larger file gets 413 without being read.
  if (f->first.size > (64 << 20)) return reply_http_error(call, 413, 0, "too large for a preview");
  std::string data;
  // The whole file is read from offset 0 into memory, and a blob that cannot be read gives 500.
  if (!call.svc.blobs.read(f->first.id, 0, static_cast<std::size_t>(f->first.size), data))
    return reply_http_error(call, 500, 0, "blob missing");
  call.res.set_content(std::move(data), "application/octet-stream");
}

}  // namespace

// Binds each path to its handler on the API host: listing and the two preview-URL paths take any
// method, file/preview only GET, and the rest only POST.
void register_file_routes(Router& router) {
  router.add("file/listrandom", {kApiHost, kAnyMethod, true, true, list_random});
  router.add("file/delete", {kApiHost, kPost, true, true, remove});
  router.add("file/rename", {kApiHost, kPost, true, true, rename});
  router.add("file/move", {kApiHost, kPost, true, true, move});
  router.add("file/copy", {kApiHost, kPost, true, true, copy});
  router.add("file/getpicpreview", {kApiHost, kAnyMethod, true, true, pic_preview});
  router.add("file/getvideopreview", {kApiHost, kAnyMethod, true, true, video_preview});
  router.add("file/preview", {kApiHost, kGet, true, true, preview_bytes});
}

}  // namespace zeph::emulator
