/*
 * Compares and updates parameter records member by member, driven by the ARGS_EACH_FIELD and
 * ARGS_EACH_OWN_MEMBER lists, so a member added to either list is covered here without edits. Each
 * function defines two macros, expands both lists with them and undefines them. ChangedMembers and
 * AnswerChanged share one test, support::SameValue, so they agree on what counts as changed.
 */
#include "args/args.h"
#include "args/args_members.h"
#include "args/cfg_diff.h"

#include "support/record_members.h"

namespace args {

namespace {

template <class T>
void answer_member(T& held, const T& before, const T& own) {
  if (!support::SameValue(before, own)) held = own;
}

template <class T>
bool unchanged(const T& before, const T& own) {
  return support::SameValue(before, own);
}

// Marks the types that have an absent state, which is their default-constructed value; unset does
// nothing for other types.
template <class T>
struct absent_kind : std::false_type {};
template <class T>
struct absent_kind<std::optional<T>> : std::true_type {};
template <class T>
struct absent_kind<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct absent_kind<support::Held<T>> : std::true_type {};

template <class T>
void unset(T& member) {
  if constexpr (absent_kind<T>::value) member = T();
}

}  // namespace

std::vector<std::string_view> ChangedMembers(const Args& before, const Args& own) {
  std::vector<std::string_view> out;
// The stringized name is a literal, so the returned views stay valid after both records are gone.
#define ARGS_CHANGED_CFG(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  if (!unchanged(before.aname, own.aname)) out.push_back(#aname);
#define ARGS_CHANGED_OWN(type, name, init) \
  if (!unchanged(before.name, own.name)) out.push_back(#name);
  ARGS_EACH_FIELD(ARGS_CHANGED_CFG)
  ARGS_EACH_OWN_MEMBER(ARGS_CHANGED_OWN)
#undef ARGS_CHANGED_CFG
#undef ARGS_CHANGED_OWN
  return out;
}

void UnsetMembers(Args& args, std::span<const std::string> names) {
  for (const std::string& name : names) {
#define ARGS_UNSET_CFG(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  if (name == #aname) unset(args.aname);
#define ARGS_UNSET_OWN(type, name_, init) \
  if (name == #name_) unset(args.name_);
    ARGS_EACH_FIELD(ARGS_UNSET_CFG)
    ARGS_EACH_OWN_MEMBER(ARGS_UNSET_OWN)
#undef ARGS_UNSET_CFG
#undef ARGS_UNSET_OWN
  }
}

// Merges changes into held: with before 1, own 2 and held 5, held becomes 2; with own still 1,
// held keeps 5.
void AnswerChanged(Args& held, const Args& before, const Args& own) {
#define ARGS_ANSWER_CFG(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  answer_member(held.aname, before.aname, own.aname);
#define ARGS_ANSWER_OWN(type, name, init) answer_member(held.name, before.name, own.name);
  ARGS_EACH_FIELD(ARGS_ANSWER_CFG)
  ARGS_EACH_OWN_MEMBER(ARGS_ANSWER_OWN)
#undef ARGS_ANSWER_CFG
#undef ARGS_ANSWER_OWN
}

}  // namespace args
