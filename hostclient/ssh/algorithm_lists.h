// Algorithm lists built as OpenSSH's ssh builds them from a configuration value: a plain list
// stands for itself, "+names" appends to ssh's default, "-patterns" removes from it and "^names"
// puts the names first; every list is free of repeated names.
#ifndef KARSODE_HOSTCLIENT_SSH_ALGORITHM_LISTS_H
#define KARSODE_HOSTCLIENT_SSH_ALGORITHM_LISTS_H

#include <string>
#include <vector>

namespace sshclient {

// The algorithm lists, each with the names OpenSSH's ssh knows.
enum class AlgorithmKind { kCipher, kMac, kKeyExchange, kKeyType };

// Whether ssh takes `list` for a list of that kind: a list that starts with '-' is taken as it is;
// otherwise every name (after a leading '+' or '^') must be one ssh knows, where key types may also
// be `*`/`?` patterns that match at least one.
bool IsAlgorithmList(AlgorithmKind kind, const std::string& list);

// Every name ssh knows of that kind, in the order it lists them (ssh -Q).
const std::vector<std::string>& KnownAlgorithms(AlgorithmKind kind);

// ssh's own default list of that kind, in its order, as this machine's ssh prints it with -G for
// an empty configuration.
const std::vector<std::string>& DefaultAlgorithms(AlgorithmKind kind);

// The comma-separated list ssh uses for `value`, a value that IsAlgorithmList takes. Names and
// key-type patterns are expanded against the names ssh knows, and a name already in the list is
// not added again. False when ssh would refuse the value (a negated name outside a "-" list) or
// when nothing is left.
bool AssembleAlgorithms(AlgorithmKind kind, const std::string& value, std::string* list);

// The names of a comma-separated list, up to the end or to the first empty name.
std::vector<std::string> SplitAlgorithms(const std::string& list);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_ALGORITHM_LISTS_H
