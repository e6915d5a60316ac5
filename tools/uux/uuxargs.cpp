/*
 * Turns uux's argument vector into a UuxOptions filled in place: parseuux reads leading option
 * words with optionword, splits the first other word into system and program at its first "!",
 * then passes each later word, with the word after it, to operand, which may consume that next
 * word. A failure leaves a message in *why and returns an exit status; fields set before the
 * failure stay set. uuxgrade maps a -g value to a grade character.
 */
#include "uuxargs.h"

#include <strings.h>

#include <cstring>

#include "support/jobname.h"

namespace {

// Sets the message and yields false, so callers can write "return fail(...), UUX_USAGE".
bool fail(std::string *why, const std::string &text) {
  *why = text;
  return false;
}

// One option word (without its "-"); *i moves past a separate value.
bool optionword(int argc, char **argv, int *i, UuxOptions *o, std::string *why) {
  const char *w = argv[*i] + 1;
  if (*w == '\0') {  // a lone "-"
    o->stdinput = true;
    return true;
  }
  for (; *w != '\0'; w++) {
    char c = *w;
    // A value letter ends the word: in "-rasender", r is set and "sender" becomes the requester.
    if (std::strchr("agsx", c) != nullptr) {
      std::string value;
      if (w[1] != '\0') value = w + 1;
      else if (*i + 1 < argc) value = argv[++*i];
      else return fail(why, std::string("option -") + c + " needs a value");
      if (c == 'a') o->requester = value;
      if (c == 'g') o->grade = value;
      if (c == 's') o->statusfile = value;
      if (c == 'x') o->debug = std::atoi(value.c_str());
      return true;
    }
    switch (c) {
      case 'p': o->stdinput = true; break;
      case 'r': o->queueonly = true; break;
      case 'n': o->notify = 'N'; break;
      case 'z': o->notify = 'Z'; break;
      case 'j': o->printjob = true; break;
      case 'b': o->returninput = true; break;
      case 'c': o->copy = false; break;
      case 'C': o->copy = true; break;
      default: return fail(why, std::string("unknown option -") + c);
    }
  }
  return true;
}

// word is never empty here, because parseuux refuses empty words first; next is "" after the last
// word.
bool operand(const std::string &word, const std::string &next, bool *usednext, UuxOptions *o, std::string *why) {
  UuxOperand op;
  if (word.size() >= 2 && word.front() == '(' && word.back() == ')') {
    op.text = word.substr(1, word.size() - 2);
    o->operands.push_back(op);
    return true;
  }
  // Only "<" or ">" followed by a file is accepted; ">>log" is refused as soon as its second
  // character is seen.
  if (word[0] == '<' || word[0] == '>') {
    if (word.size() > 1 && std::strchr("<>|&", word[1]) != nullptr)
      return fail(why, "redirection \"" + word.substr(0, 2) + "\" is not supported");
    op.kind = word[0] == '<' ? UuxOperand::input : UuxOperand::output;
    std::string file = word.substr(1);
    if (file.empty()) {
      if (next.empty()) return fail(why, "\"" + word + "\" names no file");
      file = next;
      *usednext = true;
    }
    size_t bang = file.find('!');
    if (bang != std::string::npos) {
      op.system = file.substr(0, bang);
      file = file.substr(bang + 1);
    }
    op.text = file;
    o->operands.push_back(op);
    return true;
  }
  size_t bang = word.find('!');
  if (bang != std::string::npos) {
    op.kind = UuxOperand::file;
    op.system = word.substr(0, bang);
    op.text = word.substr(bang + 1);
    // A file operand needs a path, so "sys!" is refused, while "!path" keeps an empty system.
    if (op.text.empty()) return fail(why, "\"" + word + "\" names no file");
  } else {
    op.text = word;
  }
  o->operands.push_back(op);
  return true;
}

}  // namespace

int parseuux(int argc, char **argv, UuxOptions *o, std::string *why) {
  int i = 1;
  // Every word starting with "-", a lone "-" included, is read as an option, so options may follow
  // "-"; the first other word ends the scan.
  for (; i < argc && argv[i][0] == '-'; i++)
    if (!optionword(argc, argv, &i, o, why)) return UUX_USAGE;
  if (i >= argc) return fail(why, "no command given"), UUX_USAGE;
  std::string first = argv[i++];
  size_t bang = first.find('!');
  if (bang != std::string::npos) {
    o->system = first.substr(0, bang);
    o->program = first.substr(bang + 1);
  } else {
    o->program = first;
  }
  // "a!b!c" leaves the program "b!c" and is refused, as is "sys!", whose program is empty.
  if (o->program.empty() || o->program.find('!') != std::string::npos)
    return fail(why, "\"" + first + "\" names no program"), UUX_USAGE;
  for (; i < argc; i++) {
    bool usednext = false;
    std::string next = i + 1 < argc ? argv[i + 1] : "";
    if (argv[i][0] == '\0') return fail(why, "an empty argument cannot be sent"), UUX_DATAERR;
    if (!operand(argv[i], next, &usednext, o, why)) return UUX_USAGE;
    // Skips the file word that a bare "<" or ">" consumed, so it is not read again as an operand.
    if (usednext) i++;
  }
  return UUX_OK;
}

char uuxgrade(const std::string &given, const std::string &table, char fallback, std::string *warning) {
  if (given.empty()) return fallback;
  if (given.size() == 1 && validgrade(given[0])) return given[0];
  std::string t = table.empty() ? "high=A medium=C low=n" : table;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t start = t.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    size_t end = t.find_first_of(" \t", start);
    if (end == std::string::npos) end = t.size();
    std::string pair = t.substr(start, end - start);
    pos = end;
    size_t eq = pair.find('=');
    // An entry needs exactly one character after "=", and that character must be a valid grade;
    // "low=nn" or "high" is skipped, not treated as an error.
    if (eq == std::string::npos || eq + 2 != pair.size() || !validgrade(pair[eq + 1])) continue;
    if (strcasecmp(pair.substr(0, eq).c_str(), given.c_str()) == 0) return pair[eq + 1];
  }
  *warning = "grade \"" + given + "\" is not known; the default grade " + std::string(1, fallback) + " is used";
  return fallback;
}
