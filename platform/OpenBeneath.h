#pragma once
// Files of a watched folder opened so that no name can lead out of it. A name below a folder
// passes through links on its way: another user who may write in the folder can put a link
// where a file or a subfolder was, and a program that opens the name reads whatever the link
// points at, a secret of the user running it included. Here the name is resolved below the
// folder's own descriptor by the kernel (openat2 with RESOLVE_BENEATH), in the same step as the
// open, so no link swapped in between a check and the open is followed either.
//
// Kernels before 5.6 have no openat2: the name is then walked one component at a time with
// O_NOFOLLOW, which refuses every link.
#include <QString>

#include <cstdint>

namespace kv::sys {

enum class LinkRule : std::uint8_t {
    Refuse,  // no link in any component of the name
    Beneath, // links are followed while they stay below the folder (no absolute target)
};

// Opens root/rel (rel relative, "/" between its folders) with the open(2) flags given (O_CLOEXEC
// added). The open never waits for a writer: a pipe opened for reading is returned at once. An
// fd, or -1 with error the Windows code: ERROR_CANT_RESOLVE_FILENAME for a link that the rule
// refuses or that leads out of root, ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a missing
// name, ERROR_ACCESS_DENIED.
[[nodiscard]] int openBeneath(const QString &root, const QString &rel, int flags, LinkRule links, int &error);

// What a name below root is, looked at without opening it for reading (no device is woken).
enum class BeneathEntry : std::uint8_t {
    Regular, // a file, reached as the rule allows
    Missing, // nothing there (any more)
    Link,    // a link the rule does not follow, or one to nothing; target receives where it points
    Special, // a pipe, socket or device
    Folder,
    Error,   // cannot be looked at (error tells why)
};
[[nodiscard]] BeneathEntry examineBeneath(const QString &root, const QString &rel, LinkRule links,
                                          QString *target = nullptr, int *error = nullptr);

// A folder kept open for many names below it: every open and look resolves below the same
// descriptor, so a run over many files opens the folder once, not once per name. The free
// functions above do the same for a single name.
class BeneathRoot
{
public:
    explicit BeneathRoot(const QString &root);
    ~BeneathRoot();
    BeneathRoot(const BeneathRoot &) = delete;
    BeneathRoot &operator=(const BeneathRoot &) = delete;

    // As openBeneath and examineBeneath below this folder.
    [[nodiscard]] int open(const QString &rel, int flags, LinkRule links, int &error) const;
    [[nodiscard]] BeneathEntry examine(const QString &rel, LinkRule links, QString *target = nullptr,
                                       int *error = nullptr) const;
    // Looks at rel as examine does and, when it is a regular file, opens that very file for
    // reading (blocking reads, O_CLOEXEC): the descriptor, or -1 for anything else. The look and
    // the open are one lookup of the name and one status call, and no other file (a pipe or a
    // device put there meanwhile) is ever opened.
    [[nodiscard]] int openRegular(const QString &rel, LinkRule links, BeneathEntry &kind, QString *target = nullptr,
                                  int *error = nullptr) const;

private:
    // The entry at rel (followed as the rule allows) with its kind; its O_PATH descriptor for a
    // regular file, else -1.
    int openEntry(const QString &rel, LinkRule links, BeneathEntry &kind, QString *target, int *error) const;

    int m_fd = -1;
    int m_error = 0; // why the folder could not be opened
};

} // namespace kv::sys
