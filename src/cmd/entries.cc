// The `entries` group: the remote files of one bucket. The verbs here are
// thin: they take their options record and the run context, call the entry
// operations of the transfer layer and print.
#include "cmd/entries.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "api/errors.h"
#include "api/format_json.h"
#include "cmd/groups.h"
#include "cmd/json_output.h"
#include "cmd/lister.h"
#include "cmd/runner.h"
#include "cmd/scope.h"
#include "config/registry.h"
#include "transfer/beneath.h"
#include "transfer/entry_ops.h"
#include "transfer/local_files.h"
#include "transfer/remote_path.h"
#include "transfer/source_file.h"
#include "util/log.h"
#include "util/progress_scope.h"
#include "util/redacted_url.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

// A variable read through the configuration's reader as the C text the
// transfer layer's parsers take (null: unset); valid to the end of the
// full expression that read it.
const char* CText(const std::optional<std::string>& variable) {
  return variable ? variable->c_str() : nullptr;
}

// The --labels and --metadata of copy and update: absent unless given.
struct LabelsAndMetadata {
  transfer::Labels labels;
  api::JsonValue metadata;
  bool any = false;
};

// Each value counts only when given on the command line (`*_given`).
Result<LabelsAndMetadata> ReadLabelsAndMetadata(const std::string& labels, bool labels_given,
                                                const std::string& metadata, bool metadata_given) {
  LabelsAndMetadata out;
  if (labels_given) {
    // The flag decides, not the text, so an explicitly empty --labels still reaches the parser.
    // Unlike metadata, labels have no failure to report here.
    out.labels = transfer::parseLabels(labels);
    out.any = true;
  }
  if (metadata_given) {
    auto parsed = transfer::parseMetadata(metadata);
    if (!parsed) return parsed.error();
    out.metadata = std::move(*parsed);
    out.any = true;
  }
  return out;
}

// A missing list and an empty one both give empty text; the labels "a" and "b" give "a, b".
std::string JoinLabels(const std::optional<std::vector<std::string>>& labels) {
  std::string out;
  if (!labels) return out;
  for (size_t i = 0; i < labels->size(); ++i) {
    if (i) out += ", ";
    out += (*labels)[i];
  }
  return out;
}

/// The entry report: a blank line, "Entry Info:", the fields, a blank line.
void printEntryInfo(const RunContext& ctx, const api::Entry& e) {
  std::string text = "\nEntry Info:\n";
  text += "  Path: " + OneLine(e.Path.value_or("")) + "\n";
  text += "  Id: " + OneLine(e.Entryid) + "\n";
  text += "  Last Modified: " + FormatOptionalTime(e.LastModified) + "\n";
  // A size the service left out is shown as 0, the same as an empty file.
  text += "  Content Size: " + std::to_string(e.ContentSize.value_or(0)) + "\n";
  text += "  Content Hash: " + OneLine(e.ContentHash.value_or("")) + "\n";
  text += "  Content Type: " + OneLine(e.ContentType.value_or("")) + "\n";
  text += "  Content Link: " + OneLine(e.ContentLink) + "\n";
  text += "  Labels: " + OneLine(JoinLabels(e.Labels)) + "\n";
  text += "  Metadata: " + OneLine(api::FormatJsonString(e.Metadata)) + "\n";
  text += "  Current Version: " + OneLine(e.CurrentVersionid) + "\n";
  // A signed URL is a credential (a live upload address): its query stays out.
  text += "  Signed URL: " + OneLine(RedactedUrl(e.SignedURL.value_or(""))) + "\n";
  text += "\n";
  ctx.Print(text);
}

/// The entries of a bucket, a page at a time as the entry operations fetch
/// them (cursor-paged, under the entry-list time limit).
class EntryLister final : public Lister<api::Entry> {
 public:
  EntryLister(const RunContext& ctx, std::string environmentID, std::string bucket_id)
      : Lister(ctx), EnvironmentID(std::move(environmentID)), BucketID(std::move(bucket_id)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
    // The entry list is paged by cursor, so the parameters must be the seek kind that FetchPage
    // hands on to the transfer layer.
    return NewSeekParams(per_page);
  }
  Result<Page<api::Entry>> FetchPage(PaginationParams& params) override {
    const auto& client = Client;
    return transfer::FetchEntriesPage(*client, EnvironmentID, BucketID, params);
  }
  Error Item(api::Entry entry) override {
    // The size is right-aligned in 12 columns so that the paths line up. The cast makes the
    // argument match %lld on platforms where int64_t is a plain long.
    ctx.Printf("  %s %12lld %s\n", FormatOptionalTime(entry.LastModified).c_str(),
               static_cast<long long>(entry.ContentSize.value_or(0)),
               OneLine(entry.Path.value_or("")).c_str());
    return {};
  }
  void NotFound() override { ctx.Println("No Entries found for current bucket."); }

  // The lister keeps its own copies of both ids, so they stay fixed from one page to the next.
  const std::string EnvironmentID;
  const std::string BucketID;

 protected:
  void PrintHeader(int64_t total) override {
    ctx.Print(std::to_string(total) + " entries for current bucket (" + OneLine(BucketID) +
              "): \n");
  }
};

// A media type as a header carries it: type/subtype and parameters, in
// printable ASCII (nothing that would end the header or the line).
bool ValidContentType(std::string_view t) {
  // The slash needs text on both sides: "text/css" passes, while "text", "/css" and "text/" are
  // refused. Only the first slash is looked at.
  const size_t slash = t.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == t.size()) return false;
  // Accepts 0x20 to 0x7e. Line breaks fall below the range and DEL just above it; bytes beyond
  // ASCII fail one of the two tests whether char is signed or not.
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// `text` in double quotes, escaped for one line.
std::string QuotedText(std::string_view text) { return "\"" + OneLine(text) + "\""; }

/// What an entry command did (or would do, under --dryrun) to `entry`.
JsonObject EntryChange(const RunContext& ctx, std::string_view action, const api::Entry& entry) {
  // The dry_run field lets a reader of the JSON tell a planned change from one that was made, as
  // the action word is the same for both.
  return JsonObject()
      .String("action", action)
      .Bool("dry_run", ctx.dry_run)
      .Raw("entry", EntryJson(entry));
}

}  // namespace

// Fills in what the entry commands share. Retry count, upload timeout and progress keep the
// session's defaults, and a command that needs others sets them afterwards, as copy does.
transfer::Session NewEntrySession(const RunContext& ctx) {
  transfer::Session s;
  s.cli = ctx.cli;
  s.environmentID = ctx.environmentID;
  s.bucketId = ctx.bucketId;
  s.out = ctx.out;
  s.verbose = ctx.verbose;
  return s;
}

void AddRehashOption(OptionSet& f, bool* target) {
  f.Bool("rehash", 0, target, false,
         "Hash every local file, trusting no cached hash, and refresh the hash cache.");
}

Result<std::unique_ptr<transfer::HashCache>> OpenHashCache(const RunContext& ctx, bool rehash) {
  // The C strings point into temporaries that live until this statement ends, so they may be
  // passed straight to the call but not kept in a variable for later.
  auto use = transfer::HashCacheUseFrom(CText(config::Variable(transfer::kHashCacheVariable)),
                                        CText(config::Variable("CI")), rehash);
  if (!use) return use.error();
  transfer::HashCacheOptions o;
  o.use = *use;
  // Folder and machine id are worked out only when the cache will be read or written; with both
  // off, the variables for the folder are not even consulted.
  if (o.use.read || o.use.write) {
    o.folder = transfer::HashCacheFolder(CText(config::Variable("XDG_CACHE_HOME")),
                                         CText(config::Variable("HOME")));
    o.machine_id = transfer::MachineId();
  }
  // Without --verbose no callback is set. With it, notes go to the log rather than to the
  // command's output, one line for each note.
  if (ctx.verbose) o.note = [](std::string_view note) { LogLine(OneLine(std::string(note))); };
  return transfer::HashCache::Open(std::move(o));
}

void PrintWalkNotes(const RunContext& ctx, const transfer::DirListing& walked) {
  if (!ctx.verbose) return;
  for (const std::string& note : walked.notes) ctx.Println(OneLine(note));
}

void AddFilterOptions(OptionSet& f, FilterOptions* o) {
  f.Strings("exclude", 'e', &o->exclude, "Exclude files and folders matching this pattern.");
  f.String("exclude-from", 0, &o->exclude_from, "",
           "Exclude the patterns in this file, one a line (# starts a comment).");
  f.Strings("include", 0, &o->include,
            "Keep files and folders matching this pattern even when hidden or excluded "
            "('.well-known/**').");
}

void AddFollowLinksOption(OptionSet& f, bool* target) {
  f.Bool("follow-links", 0, target, false,
         "Also walk links to folders outside the local folder (links inside it are always "
         "walked).");
}

// Patterns from the command line come first and those from the file are appended after them. A
// file that cannot be read fails the whole call, so a run does not go ahead with fewer exclusions
// than were asked for.
Result<transfer::FilterRules> ReadFilterRules(const FilterOptions& o) {
  transfer::FilterRules rules{o.exclude, o.include};
  if (!o.exclude_from.empty()) {
    auto lines = transfer::ReadPatternFile(o.exclude_from);
    if (!lines) return lines.error();
    rules.exclude.insert(rules.exclude.end(), lines->begin(), lines->end());
  }
  return rules;
}

Result<transfer::WalkOptions> TreeWalkOptions(const FilterOptions& o, bool follow_links) {
  auto rules = ReadFilterRules(o);
  if (!rules) return rules.error();
  return transfer::WalkOptions{std::move(*rules), follow_links
                                                      ? transfer::FolderLinks::kAnywhere
                                                      : transfer::FolderLinks::kInsideRoot};
}

// The validator parses the value only to reject a bad one while options are read, and drops the
// result; MaxDeleteLimit hands the same text on later. The caller's `given` flag must be passed to
// it too, so that the environment variable can apply when the option was not typed.
void AddMaxDeleteOption(OptionSet& f, std::string* target, bool* given, const std::string& what) {
  f.String("max-delete", 0, target, "",
           "Refuse, before any change, a run that would delete more than N " + what +
               ", or N% of those listed (default $" + transfer::kMaxDeleteVariable +
               ", else no limit). Deletions run last, and only when every other file "
               "succeeded.")
      .TrackChanged(given)
      .Validate([](std::string_view v) -> Error {
        auto limit = transfer::ParseDeleteLimit(v);
        return limit ? Error() : limit.error();
      });
}

// Since the target starts out as the default number, its value alone cannot show whether the
// option was typed. That is what `given` records for WorkersInForce.
void AddWorkersOption(OptionSet& f, int64_t* target, bool* given, const std::string& what) {
  f.Int64("workers", 0, target, transfer::kDefaultWorkers,
          "How many " + what + " are worked on at once, 1 to " +
              std::to_string(transfer::kMaxWorkers) + "; $" + transfer::kWorkersVariable +
              " sets the default.")
      .TrackChanged(given)
      .Validate([](std::string_view v) -> Error {
        auto workers = transfer::ParseWorkers(v);
        return workers ? Error() : workers.error();
      });
}

// An option that was not typed is passed on as absent, not as its default number, which would
// otherwise look like a choice and hide the environment variable.
Result<int> WorkersInForce(int64_t option, bool given) {
  return transfer::WorkersInForce(given ? std::optional<int64_t>(option) : std::nullopt,
                                  CText(config::Variable(transfer::kWorkersVariable)));
}

void AddFromReleaseOption(OptionSet& f, std::string* target, const std::string& help) {
  // The target has no `given` flag beside it, so a typed empty id would look the same as no
  // option; the validator refuses it instead.
  f.String("from-release", 0, target, "", help).Validate([](std::string_view v) -> Error {
    return v.empty() ? Error::New("a release id is needed") : Error();
  });
}

Result<std::optional<transfer::DeleteLimit>> MaxDeleteLimit(const std::string& option, bool given) {
  return transfer::EffectiveDeleteLimit(given ? std::optional<std::string>(option) : std::nullopt,
                                        CText(config::Variable(transfer::kMaxDeleteVariable)));
}

Error entriesCommandList(RunContext& ctx, const NoOptions& /*options*/, const Args& /*args*/) {
  EntryLister lister(ctx, ctx.environmentID, ctx.bucketId);
  // The lister supplies the pages and the text rows, and EntryJson supplies the form of one entry
  // for JSON output.
  return PaginateOrJson<api::Entry>(ctx, lister, EntryJson);
}

// Works in a fixed order: settle the remote path, parse the options, look up what is already
// stored, open the local file, then create or update. Mistakes in the path or the metadata are
// thus reported before any lookup, and nothing is sent until the lookups have succeeded.
Error entriesCommandCopy(RunContext& ctx, const EntriesCopyOptions& options, const Args& args) {
  const std::string& local_path = args.at(0);
  // A remote path ending in "/" is a folder to copy into, as cp reads it:
  // the entry takes the local file's name there.
  const bool into_folder = args.at(1).ends_with('/');
  const std::string folder = into_folder ? transfer::CleanRemotePath(args.at(1)) : "";
  // The path the entry is stored at, looked up by the same text.
  const std::string remote_path = transfer::CleanRemotePath(
      into_folder
          ? folder + "/" +
                std::string(transfer::SplitLast(transfer::CleanLocalPath(local_path)).second)
          : args.at(1));
  // Cleaning can leave nothing of an argument that was not empty, so the test is on the cleaned
  // path while the message quotes what was typed.
  if (remote_path.empty()) {
    return Error::New("Error! The remote path \"" + OneLine(args.at(1)) +
                      "\" names no file: give a path such as dir/name.txt");
  }
  auto extra = ReadLabelsAndMetadata(options.labels, options.labels_given, options.metadata,
                                     options.metadata_given);
  if (!extra) return extra.error();

  transfer::Session session = NewEntrySession(ctx);
  session.retry = transfer::ClampRetry(options.retry);
  session.upload_timeout = std::chrono::seconds(options.timeout);
  // Makes sure the target folder's own path is not already taken by an entry. An empty folder
  // stands for the top of the bucket, where there is no such path to look up.
  if (!folder.empty()) {
    auto at_folder = transfer::getEntryByPath(session, folder, "", /*missing_is_error=*/false);
    if (!at_folder) return at_folder.error();
    if (*at_folder) return Error::New("Error! " + OneLine(folder) + " is an entry, not a folder");
  }
  // Three outcomes are told apart: a failed lookup ends the command, a result holding no entry
  // leads to a create, and a result holding one leads to an update.
  auto existing = transfer::getEntryByPath(session, remote_path, "", /*missing_is_error=*/false);
  if (!existing) return existing.error();
  auto file = transfer::SourceFile::Open(local_path);
  if (!file) return file.error();
  // On a terminal the same progress line as a download's, while the file is
  // hashed and sent; erased before anything else is printed.
  ProgressScope scope(std::max<int64_t>(file->size_at_open(), 0), 0,
                      ctx.stderr_terminal && !ctx.quiet);
  scope.progress().Started(remote_path);
  // The session borrows the scope's progress object, so the scope has to outlive the transfer.
  // When no line is shown the session gets no progress object at all.
  if (scope.shown()) session.progress = &scope.progress();
  // The dry-run flag travels with the write, so a dry run follows the same choice between update
  // and create as a real one.
  const transfer::EntryWrite write{extra->labels, extra->metadata, ctx.dry_run};
  auto outcome = *existing
                     ? transfer::updateEntry(session, transfer::ExistingEntry::From(**existing),
                                             remote_path, *file, write)
                     : transfer::createEntry(session, remote_path, *file, write);
  // Stops the progress line before the outcome is examined, so that an error message does not land
  // on top of it either.
  scope.Stop();
  if (!outcome) return outcome.error();
  // An update that found the file there already sent nothing: the entry is
  // the one looked up.
  if (!outcome->entry && outcome->unchanged) outcome->entry = std::move(**existing);
  if (ctx.json) {
    // The test on `existing` still holds after the move above: the entry's contents were moved
    // out, but not the holder itself. No earlier entry means "add"; otherwise the outcome
    // separates "unchanged" from "update".
    const char* action = !*existing ? "add" : outcome->unchanged ? "unchanged" : "update";
    // When the outcome carries no entry, a default one fills the field so that the JSON keeps its
    // shape. The text report below is skipped in that case.
    PrintJson(ctx, EntryChange(ctx, action, outcome->entry.value_or(api::Entry()))
                       .Int("bytes_uploaded", outcome->bytes));
  }
  if (outcome->entry) printEntryInfo(ctx, *outcome->entry);
  return {};
}

Error entriesCommandUpdate(RunContext& ctx, const EntriesUpdateOptions& options, const Args& args) {
  const std::string& remote_path = args.at(0);
  // Looks at the flags and not at the values, so an option typed with empty text counts as
  // something to update.
  if (!options.labels_given && !options.metadata_given && !options.content_type_given) {
    return Error::New("Nothing to update. Provide --labels or --metadata with update.");
  }
  if (options.content_type_given && !ValidContentType(options.content_type)) {
    return Error::New("Error! " + QuotedText(options.content_type) +
                      " is not a media type such as text/css; charset=utf-8");
  }
  auto extra = ReadLabelsAndMetadata(options.labels, options.labels_given, options.metadata,
                                     options.metadata_given);
  if (!extra) return extra.error();
  const api::NimbaraCli& client = ctx.Client();
  api::EntryUpdate body;
  body.Labels = extra->labels;
  body.Metadata = extra->metadata;
  // The content type is set only when typed; otherwise the body says nothing about it.
  if (options.content_type_given) body.ContentType = options.content_type;

  transfer::Session session = NewEntrySession(ctx);
  // An update needs an entry to work on, so a missing one is an error here, unlike in copy. Past
  // the check the entry can be used without another test.
  auto entry = transfer::getEntryByPath(session, remote_path, "", /*missing_is_error=*/true);
  if (!entry) return entry.error();
  // The dry run stops after the lookup, so a wrong path is still reported. Its JSON shows the
  // entry as it is now, without the new labels, metadata or content type.
  if (ctx.dry_run) {
    if (ctx.json) PrintJson(ctx, EntryChange(ctx, "update", **entry));
    ctx.Printf("Would Update Entry: %s\n", OneLine(remote_path).c_str());
    return {};
  }
  api::UpdateEntryEnvParams params;
  // The service is addressed by entry id, which is why the path had to be looked up first. The
  // body is moved into the parameters and must not be used afterwards.
  params.WithEnvironmentid(ctx.environmentID)
      .WithBucketid(ctx.bucketId)
      .WithEntryid((*entry)->Entryid)
      .WithEntry(std::move(body))
      .WithTimeout(transfer::TimeoutEntryCRUD);
  auto updated = client.Entries.UpdateEntryEnv(params);
  if (!updated) return api::httpResponseError(updated.error());
  if (ctx.json) PrintJson(ctx, EntryChange(ctx, "update", updated->Payload));
  // Reports the path and fields from the service's answer, so the output shows what was stored
  // rather than what was requested.
  ctx.Printf("Updated Entry: %s\n", OneLine(updated->Payload.Path.value_or("")).c_str());
  printEntryInfo(ctx, updated->Payload);
  return {};
}

Error entriesCommandInfo(RunContext& ctx, const EntriesInfoOptions& options, const Args& args) {
  transfer::Session session = NewEntrySession(ctx);
  // The one lookup in these handlers that passes on a version chosen by the user.
  auto entry = transfer::getEntryByPath(session, args.at(0), options.version, true);
  if (!entry) return entry.error();
  if (ctx.json) PrintJson(ctx, EntryJson(**entry));
  printEntryInfo(ctx, **entry);
  return {};
}

Error entriesCommandDelete(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  transfer::Session session = NewEntrySession(ctx);
  // Deletion goes by id, so the entry is fetched first. The fetched copy is also what the JSON
  // reports, since after the deletion there is nothing left to fetch.
  auto entry = transfer::getEntryByPath(session, args.at(0), "", /*missing_is_error=*/true);
  if (!entry) return entry.error();
  if (Error err =
          transfer::deleteEntry(session, (*entry)->Entryid, args.at(0), {.dry_run = ctx.dry_run})) {
    return err;
  }
  if (ctx.json) PrintJson(ctx, EntryChange(ctx, "delete", **entry));
  return {};
}

void AddEntriesCommands(Command& root) {
  Command& entries = root.AddCommand(NewCommand("entries", "Manage Entries for current bucket"));
  // Declared on the group, along with the shared options below, so the verbs do not repeat them.
  DeclareNeeds(entries, Needs::kBucket);
  AddDryRunOption(entries.PersistentFlags());
  AddBucketOption(entries.PersistentFlags());
  AddEnvironmentOption(entries.PersistentFlags());

  const BindFunc<NoOptions> json_only = [](OptionSet& f, NoOptions&) { AddJsonOption(f); };
  // Takes no arguments, so a stray word is refused instead of being ignored.
  AddVerb<NoOptions>(entries, "list", "List Entries for current bucket", entriesCommandList,
                     json_only, ArgsBetween(0, 0));

  // The exact count of two lets the handler read both arguments with no check of its own. The same
  // holds for the single path of update, info and delete.
  AddVerb<EntriesCopyOptions>(
      entries, "copy [local_path] [remote_path]",
      "Create Entry for current bucket from a local file", entriesCommandCopy,
      [](OptionSet& f, EntriesCopyOptions& o) {
        // The tracked flag is what separates labels left out from labels typed as empty text.
        f.String("labels", 'l', &o.labels, "", "Comma separated list of labels.")
            .TrackChanged(&o.labels_given);
        f.String("metadata", 'm', &o.metadata, "", "JSON metadata associated with this entry.")
            .TrackChanged(&o.metadata_given);
        f.Int64("timeout", 't', &o.timeout, 0,
                "Upload timeout in seconds (default is no timeout).");
        f.Int64("retry", 0, &o.retry, transfer::DefaultRetry,
                "Number of times to retry syncing a file (default is 3).");
        AddJsonOption(f);
      },
      ArgsBetween(2, 2));

  AddVerb<EntriesUpdateOptions>(
      entries, "update [remote_path]", "Update Entry for current bucket", entriesCommandUpdate,
      [](OptionSet& f, EntriesUpdateOptions& o) {
        f.String("labels", 'l', &o.labels, "", "Comma separated list of labels.")
            .TrackChanged(&o.labels_given);
        f.String("metadata", 'm', &o.metadata, "", "JSON metadata associated with this entry.")
            .TrackChanged(&o.metadata_given);
        f.String("content-type", 0, &o.content_type, "",
                 "Content type the entry is served with (text/css; charset=utf-8).")
            .TrackChanged(&o.content_type_given);
        AddJsonOption(f);
      },
      ArgsBetween(1, 1));

  AddVerb<EntriesInfoOptions>(
      entries, "info [remote_path]", "Get Entry info from current bucket", entriesCommandInfo,
      [](OptionSet& f, EntriesInfoOptions& o) {
        f.String("version", 'V', &o.version, "",
                 "Retrieve information for a specific entry version.");
        AddJsonOption(f);
      },
      ArgsBetween(1, 1));

  // These larger commands register themselves through their own functions and attach to the same
  // group, so its needs and shared options are declared before they are added.
  AddEntriesDownloadCommand(entries);

  AddVerb<NoOptions>(entries, "delete [remote_path]", "Delete Entry from current bucket",
                     entriesCommandDelete, json_only, ArgsBetween(1, 1));

  AddEntriesSyncCommand(entries);
  AddEntriesVerifyCommand(entries);
  AddEntriesPullCommand(entries);
}

}  // namespace ork::cmd
