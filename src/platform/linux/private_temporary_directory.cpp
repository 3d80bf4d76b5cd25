#include "platform/linux/private_temporary_directory.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace formulaclip {

namespace {
[[noreturn]] void fail(const QString &folder, const QString &why)
{
    throw std::runtime_error(QStringLiteral("temporary folder %1: %2").arg(folder, why).toStdString());
}
} // namespace

QString PrivateTemporaryDirectory::ensurePrivateFolder(const QString &parent, const QString &name)
{
    const QString folder = QDir(parent).absoluteFilePath(name);
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        fail(folder, QString::fromLocal8Bit(std::strerror(errno)));

    // O_NOFOLLOW: a link planted at the path must not be followed; the checks
    // and the repair below act on the directory that was opened, not on
    // whatever the path names a moment later.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        struct stat link {};
        if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            fail(folder, QStringLiteral("is a symbolic link"));
        if (openError == ENOTDIR)
            fail(folder, QStringLiteral("is not a directory"));
        fail(folder, QString::fromLocal8Bit(std::strerror(openError)));
    }
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    const int statError = errno;
    bool repaired = true;
    if (statted && info.st_uid == ::getuid() && (info.st_mode & 077) != 0)
        repaired = ::fchmod(fd, 0700) == 0; // ours, only opened up (say by a umask): close it again
    ::close(fd);
    if (!statted)
        fail(folder, QString::fromLocal8Bit(std::strerror(statError)));
    if (info.st_uid != ::getuid())
        fail(folder, QStringLiteral("belongs to another user"));
    if (!repaired)
        fail(folder, QStringLiteral("can be reached by other users"));
    return folder;
}

QCoro::Task<QString> PrivateTemporaryDirectory::path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        co_return ensurePrivateFolder(runtime, QStringLiteral("formula-clip"));
    const QString shared = QDir::tempPath();
    try {
        co_return ensurePrivateFolder(shared, QStringLiteral("formula-clip-%1").arg(::getuid()));
    } catch (const std::runtime_error &e) {
        // Someone else holds the usual name in the shared folder: take a fresh
        // folder with an unguessable name for this run instead of failing.
        qWarning("%s; using a new private folder", e.what());
    }
    QByteArray pattern = QFile::encodeName(QDir(shared).absoluteFilePath(
        QStringLiteral("formula-clip-%1-XXXXXX").arg(::getuid())));
    if (!::mkdtemp(pattern.data()))
        fail(shared, QString::fromLocal8Bit(std::strerror(errno)));
    co_return QFile::decodeName(pattern);
}

} // namespace formulaclip
