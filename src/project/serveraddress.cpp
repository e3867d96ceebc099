// Server addresses, passwords and connections.
#include "project/serverstore.h"

#include "project/serverparts.h"
#include "project/settingsstore.h"

#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

Result<ServerAddress> parseServerUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    const QString form = QStringLiteral("postgresql://[用户@]主机[:端口]/数据库?project=工程名");
    if (!isServerUrl(text) || !url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("服务器工程的地址应为 %1").arg(form));
    ServerAddress address;
    address.user = url.userName(QUrl::FullyDecoded);
    address.password = url.password(QUrl::FullyDecoded);
    address.host = url.host(QUrl::FullyDecoded);
    address.port = url.port(5432);
    address.database = url.path(QUrl::FullyDecoded).mid(1);
    // A project is named as names are compared: NFKC, blanks trimmed ("A "
    // and the full-width "Ａ" name project A).
    address.project = QUrlQuery(url)
                          .queryItemValue(QStringLiteral("project"), QUrl::FullyDecoded)
                          .normalized(QString::NormalizationForm_KC)
                          .trimmed();
    if (address.database.isEmpty() || address.database.contains(QLatin1Char('/')))
        return fail(QStringLiteral("服务器工程的地址缺少数据库名：应为 %1").arg(form));
    return address;
}

QString displayUrl(const ServerAddress &address)
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(address.user);
    url.setHost(address.host);
    if (address.port != 5432)
        url.setPort(address.port);
    url.setPath(QLatin1Char('/') + address.database);
    if (!address.project.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("project"),
                           QString(address.project)
                               .replace(QLatin1Char('%'), QStringLiteral("%25"))
                               .replace(QLatin1Char('&'), QStringLiteral("%26"))
                               .replace(QLatin1Char('+'), QStringLiteral("%2B")));
        url.setQuery(query);
    }
    return url.toString(QUrl::PrettyDecoded);
}

QString shownProjectPath(const QString &path)
{
    if (!isServerUrl(path))
        return path;
    const auto address = parseServerUrl(path);
    return address ? displayUrl(*address) : QStringLiteral("postgresql://…");
}

namespace {

QString connectionFailure(const QString &libpqText, const ServerAddress &address)
{
    // The causes a surveyor can act on, in the window's language; libpq's
    // own words only for what is not among them (never with the password).
    const struct
    {
        const char *says;
        QString cause;
    } causes[] = {
        {"password authentication failed", QStringLiteral("用户 %1 的密码不对").arg(address.user)},
        {"no password supplied", QStringLiteral("服务器要求密码，但没有给出（请在密码框、PGPASSWORD 或 ~/.pgpass 中给出）")},
        {"does not exist", QStringLiteral("服务器上没有这个数据库或用户（数据库 %1，用户 %2）").arg(address.database, address.user)},
        {"no pg_hba.conf entry", QStringLiteral("服务器不允许这台计算机或这个用户连接（pg_hba.conf）")},
        {"Connection refused", QStringLiteral("服务器 %1:%2 没有在运行，或端口不对").arg(address.host).arg(address.port)},
        {"could not translate host name", QStringLiteral("找不到主机 %1").arg(address.host)},
        {"timeout expired", QStringLiteral("在 10 秒内没有连上服务器 %1").arg(address.host)},
        {"No route to host", QStringLiteral("到主机 %1 的网络不通").arg(address.host)},
    };
    for (const auto &known : causes)
        if (libpqText.contains(QLatin1String(known.says), Qt::CaseInsensitive))
            return known.cause;
    QString reason = libpqText.simplified();
    if (!address.password.isEmpty())
        reason.replace(address.password, QStringLiteral("***"));
    return reason;
}

} // namespace

QStringList takeArgumentsHidingPasswords(int argc, char *argv[], bool *hidden)
{
    QStringList arguments;
    *hidden = false;
    for (int i = 0; i < argc; ++i) {
        char *arg = argv[i];
        arguments << QString::fromLocal8Bit(arg);
        // scheme://user:password@host…: the password ends at the last '@'
        // before the path (an '@' in a password comes percent-encoded, but a
        // careless one is hidden too).
        const QByteArray text(arg);
        const int scheme = text.indexOf("://");
        if (scheme < 0 || !isServerUrl(QString::fromLocal8Bit(text.left(scheme + 3))))
            continue;
        int authorityEnd = int(text.size());
        for (const char end : {'/', '?', '#'})
            if (const int at = int(text.indexOf(end, scheme + 3)); at >= 0)
                authorityEnd = std::min(authorityEnd, at);
        const int at = text.lastIndexOf('@', authorityEnd - 1);
        if (at <= scheme + 3)
            continue;
        const int colon = text.indexOf(':', scheme + 3);
        if (colon < 0 || colon > at)
            continue;
        for (int c = colon + 1; c < at; ++c)
            arg[c] = 'x';
        *hidden = *hidden || at > colon + 1;
    }
    return arguments;
}

namespace {
int lockWaitSeconds = 10;
} // namespace

void setServerWaits(int lockSeconds)
{
    lockWaitSeconds = std::clamp(lockSeconds, 1, 3600);
}

void setServerWaits(const SettingsStore &settings)
{
    setServerWaits(int(std::lround(positiveSetting(settings, SettingKey::ServerWait, 10))));
}

int serverLockWait()
{
    return lockWaitSeconds;
}

int serverStatementWait()
{
    return 6 * lockWaitSeconds;
}

Result<QSqlDatabase> connectToServer(const ServerAddress &address, const QString &connection)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return fail(QStringLiteral("没有 PostgreSQL 的数据库驱动（Debian 软件包 libqt6sql6-psql）"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(address.host);
    db.setPort(address.port);
    db.setDatabaseName(address.database);
    db.setUserName(address.user);
    db.setPassword(address.password);
    db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=sedimetra"));
    if (!db.open()) {
        const QString reason = connectionFailure(db.lastError().text(), address);
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
        return fail(QStringLiteral("无法连接服务器 %1：%2").arg(displayUrl(address), reason));
    }
    // Bounded waits: a lock another session holds, a statement that runs on.
    QSqlQuery bounds(db);
    for (const QString &limit :
         {QStringLiteral("SET lock_timeout = '%1s'").arg(serverLockWait()),
          QStringLiteral("SET statement_timeout = '%1s'").arg(serverStatementWait())})
        if (!bounds.exec(limit)) {
            const QString reason = bounds.lastError().text();
            bounds = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            return fail(QStringLiteral("无法设置服务器的等待时限：%1").arg(reason));
        }
    return db;
}
