// main.cc - `tarvex`, the command-line tool for index files: picks the
// command and holds the usage text.
#include <cstdio>
#include <cstring>

#include "tool.h"

namespace tvxtool {
namespace {

// One row of the command table, serving both dispatch in main and the help text in usage_text. The
// strings are plain pointers to literals, so a row needs no set-up at run time.
struct Command {
  const char* name;
  // Gets the words after the command name, without the name itself; its result becomes the exit
  // status of the process, unless a failed flush replaces a 0.
  int (*run)(const Words& words);
  // Starts with the command name, because usage_text puts only "usage: tarvex " or two spaces
  // before it. Further lines bring their own line break and indent.
  const char* synopsis;
  // usage_text indents the first line by six spaces; each further line has to carry the same six
  // spaces inside the literal to stay aligned.
  const char* summary;
};

// The order of the rows is the order of the help listing. A new row is enough to make a command
// callable and listed, but its name must be unique, since the lookup stops at the first match. The
// names help, --help, -h and --version would never be reached here, as main takes them first.
const Command kCommands[] = {
    {"info", cmd_info, "info FILE [--format text|json]", "the file's header in plain words"},
    {"stat", cmd_stat, "stat FILE [--format text|json]",
     "nodes and their fill per tree and level, entries per index"},
    {"dump", cmd_dump,
     "dump FILE [--index N] [--from K] [--to K] [--prefix P] [--format text|tsv|json]\n"
     "       [--reverse]",
     "entries in key order: of every index 1..45, or of index N; --from and\n"
     "      --to bound the keys (both included), --prefix keeps string keys that\n"
     "      start with P; --reverse walks backwards; --format tsv (needs --index)\n"
     "      prints the lines that load reads, json one object per entry"},
    {"count", cmd_count, "count FILE --index N [--from K] [--to K] [--prefix P]",
     "the number of entries of index N (or of the range)"},
    {"load", cmd_load,
     "load FILE --index N [--key-type T] [--create] [--unique] [--skip-existing]\n"
     "       [--keep-going] [--exclusive] [--cache SIZE] [INPUT]",
     "adds the TSV lines of INPUT (standard input when absent or \"-\") to\n"
     "      index N; --create makes FILE if it does not exist, index N with key\n"
     "      type T (default 0); --unique refuses keys the index holds already;\n"
     "      --skip-existing leaves entries whose key and record value are there;\n"
     "      --keep-going names bad lines and goes on; --exclusive holds the file\n"
     "      alone for the whole load (faster; other programs wait); --cache sets\n"
     "      the node cache (default 8M)"},
    {"get", cmd_get,
     "get FILE --index N KEY [--rcval R] [--format text|tsv|json]\n"
     "       get FILE --index N [--from K] [--to K] [--prefix P] [--format ...]",
     "the entries with key KEY (with --rcval only the one of record value R),\n"
     "      or of a key range; fails when there is none"},
    {"del", cmd_del, "del FILE --index N KEY [--rcval R]",
     "deletes the entries with key KEY (with --rcval only the one of record\n"
     "      value R)"},
    {"locks", cmd_locks, "locks FILE [--clear-gone] [--format text|json]",
     "the semaphores and record locks of index 50 with their owner slots and\n"
     "      whether those are alive, and the opener slots held now; --clear-gone\n"
     "      removes the entries of gone owners (in one write bracket)"},
    {"recover", cmd_recover, "recover FILE [--image IMG]",
     "after a crash: undoes a torn last write access from the backup image\n"
     "      IMG (or clears the write marker without one, or when IMG is older\n"
     "      than the file) and rolls back an unfinished transaction; FILE must\n"
     "      not be open elsewhere"},
    {"records", cmd_records,
     "records FILE --fields SPEC [--index N [KEY]] [--limit COUNT]\n"
     "       [--format text|tsv|json]",
     "the records of a data file decoded by the field list SPEC, by record id,\n"
     "      or in the order of index N (from KEY on), all or the first COUNT;\n"
     "      SPEC gives the host's\n"
     "      fields in order, comma-separated, each TYPE[LENGTH][:KEYTYPE:DUPS:INDEX]\n"
     "      (TYPE S B M X H I U L F D; LENGTH of S with its NUL, of B in bytes;\n"
     "      KEYTYPE 0..20, N, E or S; DUPS D, U or N; INDEX 0..45; without the\n"
     "      key part a field is not indexed), e.g. S40:1:D:1,S30:0:D:2,L,B200;\n"
     "      json gives one object per record"},
    {"rebuild", cmd_rebuild, "rebuild OLD NEW",
     "makes NEW from the leaf entries of a damaged file OLD (its branch nodes,\n"
     "      links and free list are not trusted); an unfinished transaction of OLD\n"
     "      comes across unfinished (recover rolls it back); OLD is only read"},
    {"addroot", cmd_addroot, "addroot FILE --index N --tree T",
     "gives the empty index N tree T (1..50) of its own, sharing it with the\n"
     "      indexes already there"},
    {"droproot", cmd_droproot, "droproot FILE --index N",
     "frees the tree of its own that index N has, with every entry in it;\n"
     "      each index of that tree is back on the main tree"},
    {"check", cmd_check, "check FILE",
     "the consistency checks, read-only: the trees and the free-node list,\n"
     "      the order of the leaf entries, and every index's keys against its\n"
     "      first and last keys; each finding in plain words with its node;\n"
     "      exit status 0 sound, 1 findings, 2 the file could not be checked"},
    {"repair", cmd_repair, "repair FILE [--rejects REJECTS]",
     "takes the leaf entries out of order and broken fragment chains out of\n"
     "      FILE (held alone meanwhile), into the new index file REJECTS when\n"
     "      given; says how many and what damage is left for a rebuild; exit\n"
     "      status 0 sound afterwards, 1 damage left, 2 the repair could not run"},
    {"convert", cmd_convert, "convert OLD NEW",
     "converts OLD, a file of the earlier index format (1024-byte nodes,\n"
     "      string keys), into the new index file NEW (which must not exist);\n"
     "      OLD is only read; says how many entries were converted and how many\n"
     "      were left out as damaged"},
};

const char kDetails[] =
    "Reading commands (info, stat, dump, count, get, locks, records, check)\n"
    "open FILE shared and read-only, so another program may go on using it;\n"
    "load, del and locks --clear-gone open it shared for reading and writing\n"
    "(load --exclusive alone); rebuild only reads OLD; convert holds OLD alone\n"
    "while it reads it; repair, addroot and droproot open FILE exclusively.\n"
    "dump, count and get check the order of the keys they pass and fail on an\n"
    "index whose searches would miss entries; check reports it.\n"
    "\n"
    "TSV lines (dump --format tsv, load): KEY <tab> RCVAL <tab> DATA, one entry\n"
    "per line; RCVAL is the record value, 0..4294967295.  KEY and DATA are\n"
    "escaped: bytes 0x20..0x7E stand for themselves except the backslash;\n"
    "\\\\ is a backslash, \\t a tab, \\n a newline, \\r a carriage return and \\xHH\n"
    "any byte (dump writes \\xHH for every other byte, so its output is plain\n"
    "ASCII).  load also takes other bytes as they are, ignores a carriage\n"
    "return before the line end and empty lines, and reads a line without\n"
    "DATA as an entry without data (and without RCVAL as record value 0).\n"
    "KEY operands of get and del, and --from, --to and --prefix, are written\n"
    "the same way.  The text format shows valid UTF-8 as it is.\n"
    "\n"
    "Keys by key type: 0 string, 1 case-insensitive string, 2 18 19 20 counted\n"
    "bytes, 9 six bytes, 16 17 records of 16 and 18 bytes: escaped text;\n"
    "3 5 32-bit, 4 16-bit and 10 unsigned 16-bit integers: decimal; 6 7 floats:\n"
    "decimal, inf or -inf (never nan).  Keys of types 3 and 5 compare by their\n"
    "wrapped 32-bit difference: an index stays in order only while all its\n"
    "keys lie less than 2^31 apart (for instance all within -2^30..2^30-1, or\n"
    "all within 0..2^31-1), and load refuses input that does not.  Compound\n"
    "keys (8) need the host's segment table: dump shows them in hex, the other\n"
    "commands refuse them.\n"
    "\n"
    "Exit status: 0 done, 1 failed (the message gives the library's code),\n"
    "2 bad arguments.\n";

// Compares whole names, case included, so neither "Load" nor "lo" finds load. The pointer leads
// into the static table: it stays valid for the whole run and must not be freed.
const Command* find_command(const std::string& name) {
  // The loop variable has to be a reference, since its address is returned; with a copy the
  // pointer would dangle once the loop is left.
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  // Null also covers the empty string, which usage_text relies on to choose the full list.
  return nullptr;
}

}  // namespace

// Gives the help of one command when the name is in the table, and otherwise the full list with
// the details. An unknown or empty name is therefore no error here; main reports unknown commands
// itself.
std::string usage_text(const std::string& command) {
  if (const Command* c = find_command(command)) {
    // The leading std::string makes the chain a string concatenation; two bare char pointers
    // cannot be added.
    return std::string("usage: tarvex ") + c->synopsis + "\n      " + c->summary +
           "\n(tarvex help: every command, the TSV format and the key types)\n";
  }
  std::string text = "usage: tarvex COMMAND FILE [OPTIONS]\n\n";
  for (const Command& c : kCommands) text += std::string("  ") + c.synopsis + "\n      " + c.summary + "\n";
  // These two have no row in the table, so they are listed by hand and must be kept in step with
  // the tests in main.
  text += "  help [COMMAND]\n  --version\n      the tool's version (and the library's when it differs)\n\n";
  text += kDetails;
  return text;
}

}  // namespace tvxtool

int main(int argc, char** argv) {
  using namespace tvxtool;
  // Both stream settings come ahead of the first output, because setvbuf may only be called before
  // any other operation on the stream.
  set_binary_stdio();
  // Output goes out in large pieces of our own; stdio's buffer would only
  // split and copy them.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // This test has to precede the use of argv[1], and it also keeps argv + 2 below from pointing
  // past the end of the range.
  if (argc < 2) return usage_error("", "no command given");
  const std::string name = argv[1];
  // With only a command name argc is 2, both ends of the range meet and the list is empty; the
  // command then judges for itself whether operands are lacking.
  Words words(argv + 2, argv + argc);
  if (name == "--version") {
    // The tool's own version; a library of another version beside it says so.
    const std::string library = tvx_version();
    std::printf("tarvex %s", TVX_VERSION_STRING);
    // One side is a std::string, so this compares the characters and not two addresses.
    if (library != TVX_VERSION_STRING) std::printf(" (library %s)", library.c_str());
    std::printf("\n");
    return kExitOk;
  }
  if (name == "help" || name == "--help" || name == "-h") {
    // Only the first word after help counts; any others are ignored.
    const std::string topic = words.empty() ? "" : words[0];
    // A topic that is not in the table is turned into the empty name, so "help nosuch" prints the
    // full list and still ends with status 0.
    std::fputs(usage_text(find_command(topic) ? topic : "").c_str(), stdout);
    return kExitOk;
  }
  const Command* command = find_command(name);
  if (!command) {
    return usage_error("", "unknown command " + quoted(name));
  }
  // The words are searched before the command runs, so "tarvex load --help" prints the usage
  // without opening a file or complaining that FILE is absent.
  for (const std::string& w : words) {
    // From "--" on the words are left to the command, so a key spelled --help can still be given
    // after it.
    if (w == "--") break;
    if (w == "--help") {
      // The name is known to be in the table at this point, so this prints the one command's help
      // and never the full list.
      std::fputs(usage_text(name).c_str(), stdout);
      return kExitOk;
    }
  }
  const int rc = command->run(words);
  // The flush runs whatever the command returned, but its failure only replaces a status of 0. A
  // command that ended with 1 or 2 keeps that status, so the first cause is the one the caller
  // sees.
  if (!flush_output() && rc == kExitOk) return output_failed(name);
  return rc;
}
