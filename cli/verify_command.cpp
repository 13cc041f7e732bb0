// The verify subcommand: re-hashes the files an evidence manifest names
// and prints one line per file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "common/json.h"
#include "common/platform.h"
#include "evidence/signature.h"
#include "evidence/verify.h"

namespace {

constexpr int exit_mismatch = 1;  // some file is changed, missing or unreadable

struct verify_options {
    std::string manifest;
    std::string records;
    std::string pubkey;
};

// Bad arguments, an unusable key or a manifest that cannot be checked end with exit_usage before
// any file line is printed; after that the exit code depends on the file states alone.
int run_verify(const verify_options& opt) {
    const std::filesystem::path records = platform::text_path(opt.records);
    if (!opt.records.empty() && !platform::is_directory(records)) {
        print_error("not an existing directory: " + opt.records);
        return exit_usage;
    }
    std::unique_ptr<ecdsa_key> key;
    std::string error;
    // Without --pubkey the key stays null: verify_manifest is handed a null pointer and the signer
    // comparison below is skipped.
    if (!opt.pubkey.empty() &&
        ecdsa_key::from_pem_file(platform::text_path(opt.pubkey), false, key, error) != 0) {
        print_error("--pubkey " + opt.pubkey + ": " + error);
        return exit_usage;
    }
    std::vector<verified_file> files;
    if (!verify_manifest(platform::text_path(opt.manifest), records, files, error, key.get())) {
        print_error(error);
        return exit_usage;
    }
    // A different or absent signer name only warns and leaves the exit code as it is.
    if (key && files.front().signer != key->fingerprint()) {
        print_warning(files.front().signer.empty()
                          ? opt.manifest + " names no signing key"
                          : opt.manifest + " names the signing key " + files.front().signer +
                                ", not " + opt.pubkey + " (" + key->fingerprint() + ")");
    }
    bool all_ok = true;
    for (const verified_file& f : files) {
        // State, path and, when there is one, stream, separated by tabs. Escaping keeps a path
        // that holds a line break on one line.
        const std::string line = std::string(file_state_text(f.state)) + '\t' +
                                 escape_controls(platform::path_text(f.path)) +
                                 (f.stream.empty() ? "" : "\t" + f.stream) + '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        // The loop does not stop at a mismatch, so the files after it still get their lines.
        all_ok = all_ok && f.state == file_state::ok;
    }
    return all_ok ? exit_ok : exit_mismatch;
}

}  // namespace

void add_verify_command(CLI::App& app, cli_context& ctx) {
    // CLI11 fills these fields during parsing, after this function has returned; the callback's
    // shared ownership keeps them alive until then.
    auto opt = std::make_shared<verify_options>();
    CLI::App* verify = app.add_subcommand(
        "verify",
        "Check an evidence manifest: re-hash the MP4 beside it and, with --records, the record "
        "files it names; prints one line per file: ok, changed, missing or unreadable, and path");
    verify->add_option("MANIFEST", opt->manifest, "The NAME.mp4.json written by --evidence")
        ->required();
    verify->add_option("--records", opt->records,
                       "Record directory holding the record files the manifest names");
    verify->add_option("--pubkey", opt->pubkey,
                       "ECDSA P-256 public key (PEM): check the signature MANIFEST.sig first");
    // Parsing only stores the action; cli_main runs it once parsing has succeeded and the log sink
    // is set.
    verify->callback([opt, &ctx] { ctx.action = [opt] { return run_verify(*opt); }; });
}
