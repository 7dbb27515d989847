/*
 * Turns a downloaded gzip tar into an installed model folder. install() drives the steps: unpack()
 * into a staging folder, readManifest(), verify() of sizes and digests, prepareModels() into a
 * second folder, a completeness check, an optional load test, and swapIntoPlace(). Everything
 * before the swap happens in hidden folders beside the destination, so a failure up to there
 * leaves an installed model untouched. Each step returns a Result, and the first error ends the
 * run.
 */
#include "engines/model_installer.h"

#include <iterator>
#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "engines/model_locations.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/uuid.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "platform/json_depth.h"

namespace dorvu::engines {

namespace fs = std::filesystem;

namespace {

Unexpected installFail(InstallError e, std::string message, std::string detail = {}) {
  return fail(e, std::move(message), std::move(detail));
}

// libarchive's own reason, which it may not have.
std::string archiveError(archive* a) {
  const char* why = archive_error_string(a);
  return why ? why : "";
}

// These deleters free the libarchive handles on the many early returns of unpack(); freeing a
// handle also closes it.
struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// ASCII folding is enough here, as it is applied to hexadecimal digests.
std::string lower(const std::string& s) { return unicode::asciiLowercased(s); }

}  // namespace

// Returns the folder that holds manifest.json, which is staging itself or a direct subfolder. The
// format check after opening relies on libarchive counting its innermost raw reader as a filter: a
// gzip file gives a count of 2, a bare tar gives 1 and is refused.
Result<fs::path> ModelInstaller::unpack(const fs::path& archivePath, const fs::path& staging) {
  auto prefix = [](const std::string& why) {
    return i18nc("Model install problem", "The model archive could not be unpacked: %1", why);
  };
  std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
    return installFail(InstallError::UnpackFailed, prefix(archiveError(in.get())));
  // The library also reads uncompressed data, where a run of zeros is an empty tar: such a file
  // is a broken download, not an archive without a manifest.
  if (archive_filter_count(in.get()) < 2 || archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
    return installFail(InstallError::UnpackFailed, prefix(i18nc("Model install problem", "it is not in gzip format")));
  std::unique_ptr<archive, ArchiveWriteDeleter> out(archive_write_disk_new());
  // Entries may not climb out of the staging folder or pass through links. Absolute names are
  // refused below, before each entry is rebased onto the (absolute) staging folder, which is why
  // the library's own absolute-path refusal cannot be on here.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Anything but ARCHIVE_OK ends the unpacking, so an entry that libarchive reads with a mere
    // warning rejects the archive too.
    if (r != ARCHIVE_OK) return installFail(InstallError::UnpackFailed, prefix(archiveError(in.get())));
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // A hard link can be reported with the type of a regular file, which is why the link target is
    // tested as well as the type.
    const auto type = archive_entry_filetype(entry);
    // A model needs only files and folders; links could point anywhere once unpacked.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
      return installFail(InstallError::UnpackFailed,
                         prefix(i18nc("Model install problem", "%1 is not a plain file or folder", name)));
    const fs::path relative(name);
    if (relative.is_absolute())
      return installFail(InstallError::UnpackFailed,
                         prefix(i18nc("Model install problem", "%1 is an absolute path", name)));
    // Compared part by part, so "a..b/x" passes, while "a/../b" is refused even though it would
    // end up inside the folder.
    for (const auto& part : relative)
      if (part == "..")
        return installFail(InstallError::UnpackFailed,
                           prefix(i18nc("Model install problem", "%1 leaves the archive's folder", name)));
    // From here the entry carries a path below staging; without this the writer would resolve the
    // name against the process's working directory.
    archive_entry_set_pathname(entry, (staging / relative).c_str());
    // The archive's own modes are dropped: folders become 0700 and files 0600, so neither group
    // nor others get access and no file is executable.
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0700 : 0600);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return installFail(InstallError::UnpackFailed, prefix(archiveError(out.get())));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Copies the entry block by block. Each block brings its own offset, so gaps in a sparse file
    // stay gaps and the blocks need not be joined in memory.
    for (;;) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return installFail(InstallError::UnpackFailed, prefix(archiveError(in.get())));
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return installFail(InstallError::UnpackFailed, prefix(archiveError(out.get())));
    }
    // Finishing the entry can still report an error after its data blocks were accepted, so this
    // result counts as well.
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return installFail(InstallError::UnpackFailed, prefix(archiveError(out.get())));
  }
  std::error_code ec;
  if (fs::exists(staging / "manifest.json", ec)) return staging;
  // Handles an archive packed with one enclosing folder: "model/manifest.json" makes staging/model
  // the root. Deeper folders are not searched, and if several subfolders hold a manifest, the
  // first in directory order, which is unspecified, is taken.
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
    if (std::error_code kind; it->is_directory(kind) && fs::exists(it->path() / "manifest.json", kind))
      return it->path();
  return installFail(InstallError::ManifestMissing,
                     i18nc("Model install problem", "The model archive has no manifest.json."));
}

// Reads the first entry of "models" and ignores further ones. "id" and "files" are required,
// "credit" and "license" optional. A missing key or a wrong type throws inside nlohmann::json, and
// the catch below turns that into ManifestUnreadable, so callers see no JSON exception.
Result<ModelInstaller::ManifestModel> ModelInstaller::readManifest(const fs::path& root) {
  auto prefix = [](const std::string& why) {
    return i18nc("Model install problem", "The model manifest could not be read: %1", why);
  };
  std::ifstream in(root / "manifest.json", std::ios::binary);
  if (!in)
    return installFail(InstallError::ManifestUnreadable, prefix(i18nc("Model install problem", "it cannot be opened")));
  try {
    const auto j = parseUntrustedJson(std::string(std::istreambuf_iterator<char>(in), {}));
    if (j.is_discarded())
      return installFail(InstallError::ManifestUnreadable,
                         prefix(i18nc("Model install problem", "it is not JSON, or nests too deep")));
    const auto& models = j.at("models");
    // Tested before empty(), which also answers for null and for objects and would report those as
    // a list without models.
    if (!models.is_array()) throw nlohmann::json::type_error::create(302, "\"models\" is not an array", nullptr);
    if (models.empty())
      return installFail(InstallError::ManifestUnreadable,
                         prefix(i18nc("Model install problem", "it lists no models")));
    const auto& m = models.at(0);
    ManifestModel model;
    model.id = m.at("id").get<std::string>();
    // operator[] on a const json requires the key to exist, hence the contains() test first.
    if (m.contains("credit")) model.credit = m["credit"].get<std::string>();
    if (m.contains("license")) model.license = m["license"].get<std::string>();
    for (const auto& f : m.at("files")) {
      // Without this test get<std::int64_t>() would quietly turn a size of 12.7 into 12.
      if (!f.at("size").is_number_integer())
        throw nlohmann::json::type_error::create(302, "size is not an integer", nullptr);
      model.files.push_back(
          {f.at("path").get<std::string>(), f.at("size").get<std::int64_t>(), f.at("sha256").get<std::string>()});
    }
    return model;
  } catch (const nlohmann::json::exception& e) {
    return installFail(InstallError::ManifestUnreadable, prefix(e.what()));
  }
}

// Checks each listed file in order of cost: path, size, then digest. The first mismatch ends the
// check.
Result<void> ModelInstaller::verify(const ManifestModel& model, const fs::path& root, const Log& log) {
  for (const auto& f : model.files) {
    const fs::path relative(f.path);
    std::error_code ec;
    // Manifest paths are joined to root, and an absolute right-hand side replaces the left: root /
    // "/x" is "/x". Such paths and those with ".." are reported as missing files.
    bool escapes = relative.is_absolute();
    for (const auto& part : relative) escapes = escapes || part == "..";
    if (escapes || !fs::is_regular_file(root / relative, ec))
      return installFail(InstallError::FileMissing,
                         i18nc("Model install problem", "The model archive is missing %1.", f.path));
    const auto size = fs::file_size(root / relative, ec);
    // On an error file_size() returns the largest uintmax_t value, so the error code must be read
    // before the size is compared.
    if (ec)
      return installFail(InstallError::FileMissing,
                         i18nc("Model install problem", "The model archive is missing %1.", f.path));
    const std::string corrupt =
        i18nc("Model install problem", "%1 did not match its checksum. The download is corrupt.", f.path);
    // A wrong size already proves the file differs, which spares hashing a large truncated file.
    // Both tests give the same message.
    if (static_cast<std::int64_t>(size) != f.size) return installFail(InstallError::ChecksumMismatch, corrupt);
    const auto digest = sonvexa::models::ModelHub::sha256OfFile(root / relative);
    if (!digest)
      return installFail(InstallError::FileMissing,
                         i18nc("Model install problem", "The model archive is missing %1.", f.path));
    // The manifest may spell its digest in upper case; it is lowered before the comparison.
    if (*digest != lower(f.sha256)) return installFail(InstallError::ChecksumMismatch, corrupt);
  }
  log(LogLevel::Info, "ModelInstaller: verified " + std::to_string(model.files.size()) + " files against the manifest");
  return {};
}

// Copies the top level of root into an existing folder: .mlmodelc bundles with their contents, and
// plain .json, .txt and .md files, so manifest.json comes along. An .mlpackage ends the step with
// an error, and other entries are left behind. Extensions are compared case-sensitively.
Result<void> ModelInstaller::prepareModels(const fs::path& root, const fs::path& into) {
  // Two codes, because a failed copy and a failed directory listing are reported differently;
  // sharing one would let a copy's success clear a listing error.
  std::error_code ec, listing;
  for (fs::directory_iterator it(root, listing), end; !listing && it != end; it.increment(listing)) {
    const fs::directory_entry& e = *it;
    std::error_code kind;
    const std::string ext = e.path().extension().string();
    const fs::path target = into / e.path().filename();
    if (ext == ".mlmodelc") {
      fs::copy(e.path(), target, fs::copy_options::recursive, ec);
    } else if (ext == ".mlpackage") {
      return installFail(InstallError::CompileFailed,
                         i18nc("Model install problem",
                               "%1 could not be prepared for this computer: model packages must come compiled",
                               e.path().stem().string()));
    } else if ((ext == ".json" || ext == ".txt" || ext == ".md") && e.is_regular_file(kind)) {
      fs::copy_file(e.path(), target, ec);
    } else {
      continue;
    }
    if (ec) return installFail(InstallError::MoveFailed, ec.message(), target.string());
  }
  // A listing error ends the loop just as the last entry does, so it has to be told apart here, or
  // a partial copy would pass as complete.
  if (listing)
    return installFail(
        InstallError::UnpackFailed,
        i18nc("Model install problem", "The model archive could not be unpacked: %1", listing.message()));
  return {};
}

// Moves the old model aside, renames the new one into its place, then deletes the old. prepared
// must be on the destination's filesystem, since rename() does not copy across filesystems.
Result<void> ModelInstaller::swapIntoPlace(const fs::path& prepared, const fs::path& destination) {
  std::error_code ec;
  (void)createPrivateFolder(destination.parent_path());
  const fs::path old =
      destination.parent_path() / (".replaced-" + destination.filename().string() + "-" + Uuid::random().uppercased());
  // symlink_status() does not follow links, so even a dangling link at the destination counts as
  // present and is moved aside itself.
  const bool hadOld = fs::exists(fs::symlink_status(destination, ec));
  if (hadOld) {
    fs::rename(destination, old, ec);
    if (ec) return installFail(InstallError::MoveFailed, ec.message(), destination.string());
  }
  fs::rename(prepared, destination, ec);
  if (ec) {
    std::error_code back;
    if (hadOld) fs::rename(old, destination, back);  // the user keeps the model they had
    return installFail(InstallError::MoveFailed, ec.message(), destination.string());
  }
  // The new model is already in place, so a failed deletion does not fail the install.
  if (hadOld) fs::remove_all(old, ec);
  return {};
}

Result<void> ModelInstaller::install(const fs::path& archivePath, const fs::path& destination, const LoadTest& loadTest,
                                     const Log& log) {
  // The working folders share the destination's parent, which lets the final swap be a plain
  // rename. For a destination named "m" they are ".installing-m-" and ".compiling-m-", each
  // followed by a random id that keeps two runs apart.
  const fs::path parent = destination.parent_path();
  const std::string name = destination.filename().string();
  const fs::path staging = parent / (".installing-" + name + "-" + Uuid::random().uppercased());
  const fs::path compiling = parent / (".compiling-" + name + "-" + Uuid::random().uppercased());
  // The steps sit in a lambda so that each early return still passes through the cleanup at the
  // end.
  auto steps = [&]() -> Result<void> {
    std::error_code ec;
    if (auto made = createPrivateFolder(staging); !made)
      return installFail(
          InstallError::UnpackFailed,
          i18nc("Model install problem", "The model archive could not be unpacked: %1", made.error().message));
    auto root = unpack(archivePath, staging);
    if (!root) return fail(root.error());
    // Deleted as soon as it is unpacked, because prepareModels() is about to write another copy of
    // the model to the disk.
    fs::remove(archivePath, ec);
    auto model = readManifest(*root);
    if (!model) return fail(model.error());
    if (auto v = verify(*model, *root, log); !v) return v;
    if (auto made = createPrivateFolder(compiling); !made)
      return installFail(InstallError::UnpackFailed,
                         i18nc("Model install problem", "The model could not be prepared: %1", made.error().message));
    if (auto p = prepareModels(*root, compiling); !p) return p;
    // Frees the unpacked copy before the load test; from here on only the compiling folder is
    // needed.
    fs::remove_all(*root, ec);
    // Checked before the swap, so that a bad archive never replaces a working model.
    if (!hasParakeetModelFiles(compiling))
      return installFail(InstallError::IncompleteAfterInstall,
                         i18nc("Model install problem", "The model was installed but is not complete."));
    // An empty LoadTest skips this step.
    if (loadTest)
      if (auto loaded = loadTest(compiling); !loaded)
        return installFail(InstallError::CompileFailed,
                           i18nc("Model install problem", "%1 could not be prepared for this computer: %2", model->id,
                                 loaded.error().message));
    if (auto s = swapIntoPlace(compiling, destination); !s) return s;
    if (model->credit)
      log(LogLevel::Info, "Installed model '" + model->id + "' — " + *model->credit + ", " +
                              model->license.value_or("licence unstated"));
    return {};
  };
  // Cleanup ignores its own errors and leaves the result of the steps unchanged. After a
  // successful swap the compiling folder has been renamed away, so removing it does nothing. The
  // archive is removed on failure too, so another attempt needs a new download.
  auto result = steps();
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::remove_all(compiling, ec);
  fs::remove(archivePath, ec);
  return result;
}

// The returned test loads the .mlmodelc entries one after another, dropping each model before the
// next, and stops at the first that fails, with the bundle's name in the message.
ModelInstaller::LoadTest runtimeLoadTest() {
  return [](const fs::path& folder) -> Result<void> {
    for (const auto& name : parakeetModelEntries()) {
      if (!name.ends_with(".mlmodelc")) continue;
      auto model = sonvexa::CompiledModel::load(folder / name);
      if (!model) return fail(InstallError::CompileFailed, name + ": " + model.error().message, model.error().detail);
    }
    return {};
  };
}

}  // namespace dorvu::engines
