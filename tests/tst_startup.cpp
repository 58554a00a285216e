#include "support/installation.h"
#include "support/release.h"
#include "support/testserver.h"

#include <QDir>
#include <QFile>
#include <QSharedMemory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#ifdef Q_OS_WIN
#include <QScopeGuard>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

// Black-box runs of the built updater: modes, the single-instance lock and start-up failures.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void restartStartsHost_data();
    void restartStartsHost();
    void restartWhileAnotherRuns();
    void consoleBadUrl_data();
    void consoleBadUrl();
    void consoleLanguage_data();
    void consoleLanguage();
    void consolePasswordHidden_data();
    void consolePasswordHidden();
    void consoleWithoutDisplay();
    void foreignQtPaths_data();
    void foreignQtPaths();
    void secondInstance();
    void simultaneousStart();
    void crashedInstanceDoesNotBlock();
    void foreignLockDoesNotBlock_data();
    void foreignLockDoesNotBlock();
    void otherDirectoryNotBlocked();
    void directoriesPrepared();

private:
    // an updater that holds its lock: its descriptor request is answered only after a long delay
    QProcess *startHolder(Installation &installation, TestServer &server);
};

namespace {
const QByteArray AlreadyRunning =
        QByteArray("{\"errormsg\":\"") + QStringLiteral("升级程序已运行").toUtf8() + "\",\"success\":false,\"update\":false}";

QString closedPortUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
}
} // namespace

QProcess *tst_Startup::startHolder(Installation &installation, TestServer &server)
{
    TestServer::Response slow;
    slow.delayMs = 4000; // within the 5 s limit of the descriptor fetch
    slow.body = "[Summary]\n";
    server.setResponse("/update.ini", slow);
    // and its manifest as late: it holds the lock for some 8 s, time enough for a slow start
    // (Wine) of what runs beside it
    slow.body.clear();
    server.setResponse("/Base//md5.txt", slow);
    installation.writeConfig({{"URL", server.baseUrl() + QLatin1Char('/')}});
    QSignalSpy received(&server, &TestServer::requestReceived);
    QProcess *holder = installation.start({QStringLiteral("console")});
    // once its request arrived, the holder has long taken its lock
    if (!received.wait(20000)) {
        delete holder;
        return nullptr;
    }
    return holder;
}

void tst_Startup::restartStartsHost_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("subdir");
    QTest::newRow("restart") << "restart" << QString();
    QTest::newRow("RESTART") << "RESTART" << QString();
    QTest::newRow("ReStart-in-bin") << "ReStart" << "bin";
}

void tst_Startup::restartStartsHost()
{
    QFETCH(QString, argument);
    QFETCH(QString, subdir);
    Installation installation(subdir);
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    // an empty URL does not matter in this mode; a relative host lies beside the updater
    const QString hostName = QStringLiteral("host.sh");
    installation.installHost(subdir.isEmpty() ? hostName : subdir + QLatin1Char('/') + hostName);
    installation.writeConfig({{"ExeName", hostName}});

    const Installation::Result result = installation.run({argument});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(installation.waitForHost(), (QStringList{installation.updaterPath(), "no_check"}));
    QVERIFY(!installation.exists(QStringLiteral("update"))); // no directory work in this mode
}

void tst_Startup::restartWhileAnotherRuns()
{
    TestServer server;
    QVERIFY(server.isListening());
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    QScopedPointer<QProcess> holder(startHolder(installation, server));
    QVERIFY(holder);
    // the holder goes on to wait for a file that does not come: it keeps its lock for a minute,
    // however slowly what runs beside it starts
    TestServer::Response manifest;
    manifest.delayMs = 1000;
    manifest.body = manifestText({{"x.bin", "x"}});
    server.setResponse("/Base//md5.txt", manifest);
    TestServer::Response silent;
    silent.delayMs = 120000;
    server.setResponse("/Base/x.bin", silent);
    installation.writeConfig({{"ExeName", installation.installHost()}});
    const Installation::Result result = installation.run({QStringLiteral("restart")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(installation.waitForHost(), (QStringList{installation.updaterPath(), "no_check"}));
    QVERIFY(holder->state() != QProcess::NotRunning);
    holder->kill();
    holder->waitForFinished();
}

void tst_Startup::consoleBadUrl_data()
{
    QTest::addColumn<QString>("url"); // null: the key is missing
    QTest::newRow("missing") << QString();
    QTest::newRow("empty") << "";
    QTest::newRow("bad-port") << "http://127.0.0.1:99999/";
    QTest::newRow("bad-ipv6") << "http://[::1/";
}

void tst_Startup::consoleBadUrl()
{
    QFETCH(QString, url);
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    installation.installHost();
    QMap<QString, QString> config{{"ExeName", QStringLiteral("host.sh")}};
    if (!url.isNull())
        config.insert(QStringLiteral("URL"), url);
    installation.writeConfig(config);

    const Installation::Result result = installation.run({QStringLiteral("Console")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    const QByteArray expected = QByteArray("{\"errormsg\":\"")
            + QStringLiteral("升级地址不合法:%1").arg(url).toUtf8() + "\",\"success\":false,\"update\":false}";
    QCOMPARE(result.standardOutput, expected);
    QVERIFY(installation.waitForStartedProcesses());
    QVERIFY(!installation.hostStarted()); // console leaves the relaunch to its caller
}

void tst_Startup::consoleLanguage_data()
{
    QTest::addColumn<QString>("language"); // null: the key is missing
    QTest::addColumn<QString>("uiLanguages"); // the user's, as LANGUAGE lists them; empty: not set
    QTest::addColumn<QString>("errormsg");
    const QString source = QStringLiteral("升级地址不合法:");
    const QString english = QStringLiteral("Invalid update address: ");
    const QString traditional = QStringLiteral("升級位址無效:");
    // callers that parse the report keep the Chinese texts byte for byte
    QTest::newRow("default") << QString() << "" << source;
    QTest::newRow("empty") << "" << "" << source;
    QTest::newRow("en") << "en" << "" << english;
    QTest::newRow("zh_TW") << "zh_TW" << "" << traditional;
    QTest::newRow("auto-english") << "auto" << "en_US:en" << english;
    QTest::newRow("auto-traditional") << "auto" << "zh_TW" << traditional;
    QTest::newRow("auto-simplified-first") << "auto" << "zh_CN:en" << source;
    QTest::newRow("auto-none-shipped") << "auto" << "de_DE" << source;
    // a name picks among the catalogs compiled in, never a file
    QTest::newRow("file-path") << "../../../tmp/updater_en" << "" << source;
    QTest::newRow("resource-path") << ":/translations/updater_en.qm" << "" << source;
}

void tst_Startup::consoleLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, uiLanguages);
    QFETCH(QString, errormsg);
#ifdef Q_OS_WIN
    if (!uiLanguages.isEmpty())
        QSKIP("Windows takes the user's languages from the system, not from the environment");
#endif
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    QMap<QString, QString> config{{"URL", QString()}};
    if (!language.isNull())
        config.insert(QStringLiteral("Language"), language);
    installation.writeConfig(config);
    installation.environment.insert(QStringLiteral("LANGUAGE"), uiLanguages);
    installation.environment.insert(QStringLiteral("LANG"),
                                    uiLanguages.isEmpty() ? QStringLiteral("C") : uiLanguages.section(u':', 0, 0));
    installation.environment.remove(QStringLiteral("LC_ALL"));
    installation.environment.remove(QStringLiteral("LC_MESSAGES"));

    const Installation::Result result = installation.run({QStringLiteral("console")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.standardOutput,
             QByteArray("{\"errormsg\":\"") + errormsg.toUtf8() + "\",\"success\":false,\"update\":false}");
}

void tst_Startup::consolePasswordHidden_data()
{
    QTest::addColumn<QString>("url");      // %1: the test server's host and port
    QTest::addColumn<bool>("release");     // serve a release whose one file is missing
    QTest::addColumn<QString>("why");      // what the report still says
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("index"); // the release announces a patch index, which fails

    // Qt's error text names the URL it fetched, user information included
    QTest::newRow("descriptor-not-found") << "http://user:secret@%1/" << false
                                          << QStringLiteral("下载升级描述文件失败:") << QStringList{"secret"} << QString()
                                          << false;
    QTest::newRow("encoded-password") << "http://user:p%40ss%3Aword@%1/" << false
                                      << QStringLiteral("下载升级描述文件失败:")
                                      << QStringList{"p%40ss%3Aword", "p@ss:word", "ss%3Aword", "ss:word"} << QString()
                                      << false;
    QTest::newRow("file-not-found") << "http://user:secret@%1/" << true
                                    << QStringLiteral("下载更新文件app.bin网络错误：404-") << QStringList{"secret"} << QString()
                                    << false;
    QTest::newRow("bad-url") << "http://user:secret@127.0.0.1:99999/" << false
                             << QStringLiteral("升级地址不合法:http://user:") << QStringList{"secret"} << QString()
                             << false;
    QTest::newRow("bad-proxy") << "http://%1/" << false << QStringLiteral("代理服务器地址不合法:https://user:")
                               << QStringList{"pr0xy-pw"} << "https://user:pr0xy-pw@proxy.example:3128" << false;
    // the index's failure is told in the run log and on stderr, with the URL
    QTest::newRow("index-not-fetched") << "http://user:p%40ss%3Aword@%1/" << true
                                       << QStringLiteral("下载更新文件app.bin网络错误：404-")
                                       << QStringList{"p%40ss%3Aword", "p@ss:word", "ss%3Aword", "ss:word"} << QString()
                                       << true;
}

void tst_Startup::consolePasswordHidden()
{
    QFETCH(QString, url);
    QFETCH(bool, release);
    QFETCH(QString, why);
    QFETCH(QStringList, hidden);
    QFETCH(QString, proxy);
    QFETCH(bool, index);
    TestServer server;
    QVERIFY(server.isListening());
    if (release) {
        QByteArray descriptor = descriptorText(QStringLiteral("0"), QStringLiteral("v2"), QStringLiteral("2.0"));
        if (index)
            descriptor += "[Delta]\nIndex=update_delta.txt\n";
        server.setFile("/update.ini", descriptor);
        serveRelease(server, "/v2/", {{"app.bin", "version 2"}});
        TestServer::Response missing;
        missing.status = 404;
        server.setResponse("/v2/app.bin", missing);
        TestServer::Response broken;
        broken.status = 500;
        if (index)
            server.setResponse("/v2/update_delta.txt", broken);
    }
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    const QString host = server.baseUrl().mid(int(qstrlen("http://")));
    installation.writeConfig({{"URL", QString(url).replace(QLatin1String("%1"), host)}, {"Proxy", proxy}});

    const Installation::Result result = installation.run({QStringLiteral("console")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    const QString report = QString::fromUtf8(result.standardOutput);
    QVERIFY2(report.contains(why), qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("user:***@")), qPrintable(report)); // the URL was named
    // nor do the run log and stderr hold them
    const QString log = QString::fromUtf8(installation.readFile(QStringLiteral("update/update.log")));
    const QString errors = QString::fromUtf8(result.standardError);
    if (index) {
        QVERIFY2(log.contains(QLatin1String("user:***@")), qPrintable(log));
#ifndef Q_OS_WIN
        // on Windows Qt's handler writes to the debugger, not to stderr
        QVERIFY2(errors.contains(QLatin1String("user:***@")), qPrintable(errors));
#endif
    }
    for (const QString &password : qAsConst(hidden)) {
        QVERIFY2(!report.contains(password), qPrintable(report));
        QVERIFY2(!log.contains(password), qPrintable(log));
        QVERIFY2(!errors.contains(password), qPrintable(errors));
    }
}

void tst_Startup::consoleWithoutDisplay()
{
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    installation.environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    installation.environment.remove(QStringLiteral("DISPLAY"));
    installation.environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Installation::Result result = installation.run({QStringLiteral("console")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.standardOutput.startsWith("{\"errormsg\":\""), result.standardError.constData());
}

// Neither a qt.conf of the host beside the updater nor plugin directories named in the
// environment change which plugins the updater loads: the run goes on, and Qt's own account of
// the directories it searched never names them.
void tst_Startup::foreignQtPaths_data()
{
    QTest::addColumn<QByteArray>("qtConf"); // beside the updater; null: none
    QTest::addColumn<QString>("variable"); // set to the junk plugin directory; empty: none
    QTest::addColumn<QString>("subdirectory"); // of the junk directory that the variable names

    QTest::newRow("host-qt-conf") << QByteArray("[Paths]\nPrefix=nowhere\nPlugins=nowhere\n")
                                  << QString() << QString();
    QTest::newRow("qt-plugin-path") << QByteArray() << "QT_PLUGIN_PATH" << QString();
    QTest::newRow("platform-plugin-path")
            << QByteArray() << "QT_QPA_PLATFORM_PLUGIN_PATH" << "platforms";
}

void tst_Startup::foreignQtPaths()
{
    QFETCH(QByteArray, qtConf);
    QFETCH(QString, variable);
    QFETCH(QString, subdirectory);
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    const QDir updaterDir = QFileInfo(installation.updaterPath()).absoluteDir();
    if (!qtConf.isNull()) {
        QFile file(updaterDir.filePath(QStringLiteral("qt.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(qtConf) == qtConf.size());
    }
    const QString junk = installation.path(QStringLiteral("junk"));
    for (const char *kind : {"platforms", "styles", "imageformats"}) {
        QVERIFY(QDir(junk).mkpath(QLatin1String(kind)));
        QFile plugin(junk + QLatin1Char('/') + QLatin1String(kind) + QStringLiteral("/junk.dll"));
        QVERIFY(plugin.open(QIODevice::WriteOnly) && plugin.write("not a plugin") > 0);
    }
    if (!variable.isEmpty()) {
        installation.environment.insert(
                variable, QDir::toNativeSeparators(QDir(junk).filePath(subdirectory)));
    }
    installation.environment.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));

    const Installation::Result result = installation.run({QStringLiteral("console")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.standardOutput.startsWith("{\"errormsg\":\""), result.standardError.constData());
    const QString searched = QString::fromLocal8Bit(result.standardError);
    QVERIFY2(!searched.contains(QLatin1String("nowhere")), qPrintable(searched));
    QVERIFY2(!searched.contains(QDir::fromNativeSeparators(junk)), qPrintable(searched));
    QVERIFY2(!searched.contains(QDir::toNativeSeparators(junk)), qPrintable(searched));
}

void tst_Startup::secondInstance()
{
    TestServer server;
    QVERIFY(server.isListening());
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    QScopedPointer<QProcess> holder(startHolder(installation, server));
    QVERIFY(holder);

    const Installation::Result second = installation.run({QStringLiteral("console")});
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.standardOutput, AlreadyRunning);
    QCOMPARE(server.requests().size(), 1); // the second one fetched nothing

    // the holder goes on undisturbed and reports its own outcome
    const Installation::Result first = Installation::wait(holder.data());
    QVERIFY(first.finished);
    QVERIFY(!first.standardOutput.contains("已运行"));
}

// two updaters started together: one takes the lock, the other one reports and fetches nothing
void tst_Startup::simultaneousStart()
{
    TestServer server;
    QVERIFY(server.isListening());
    TestServer::Response slow;
    slow.delayMs = 3000;
    slow.body = "[Summary]\n";
    server.setResponse("/update.ini", slow);
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    installation.writeConfig({{"URL", server.baseUrl() + QLatin1Char('/')}});

    QScopedPointer<QProcess> first(installation.start({QStringLiteral("console")}));
    QScopedPointer<QProcess> second(installation.start({QStringLiteral("console")}));
    const Installation::Result one = Installation::wait(first.data());
    const Installation::Result other = Installation::wait(second.data());
    QVERIFY(one.finished && other.finished);
    const int refused = int(one.standardOutput == AlreadyRunning) + int(other.standardOutput == AlreadyRunning);
    QVERIFY2(refused == 1, QByteArray(one.standardOutput + " / " + other.standardOutput).constData());
    QCOMPARE(server.requestCount("/update.ini"), 1);
}

void tst_Startup::crashedInstanceDoesNotBlock()
{
    TestServer server;
    QVERIFY(server.isListening());
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    QScopedPointer<QProcess> holder(startHolder(installation, server));
    QVERIFY(holder);
    holder->kill(); // SIGKILL, or TerminateProcess on Windows
    QVERIFY(holder->waitForFinished(5000));

    server.setFile("/update.ini", "[Summary]\n");
    const Installation::Result next = installation.run({QStringLiteral("console")});
    QVERIFY(next.finished);
    QVERIFY2(!next.standardOutput.contains(QStringLiteral("已运行").toUtf8()), next.standardOutput.constData());
    QCOMPARE(server.requestCount("/update.ini"), 2);
}

// What someone else left where the lock is looked for keeps no updater out: the shared-memory
// segment of the lock the updater used to take, a lock file another user made, a link.
void tst_Startup::foreignLockDoesNotBlock_data()
{
    QTest::addColumn<QString>("left");
    QTest::newRow("old-shared-memory") << "segment";
    QTest::newRow("other-users-file") << "file";
    QTest::newRow("link-to-elsewhere") << "link";
    // another name of a file elsewhere: neither its mode nor its name may change
    QTest::newRow("hard-link") << "hard-link";
}

void tst_Startup::foreignLockDoesNotBlock()
{
    QFETCH(QString, left);
#ifndef Q_OS_LINUX
    if (left != QLatin1String("hard-link"))
        QSKIP("other users' files and System V segments are shown on Linux");
#endif
    Installation installation;
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    installation.writeConfig({{"URL", closedPortUrl()}});
    const QString lock = QDir(installation.updaterDir()).filePath(QStringLiteral("update_singleton.lock"));
    const QString elsewhere = installation.path(QStringLiteral("elsewhere"));
    const QFileDevice::Permissions targetPermissions = QFileDevice::ReadOwner
            | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QSharedMemory segment(installation.updaterDir() + QLatin1String("update_singleton"));
    if (left == QLatin1String("segment")) {
        QVERIFY2(segment.create(1), qPrintable(segment.errorString()));
    } else if (left == QLatin1String("file")) {
#ifdef Q_OS_LINUX
        installation.writeFile(QStringLiteral("update_singleton.lock"), "held");
        QVERIFY(QFile::setPermissions(lock, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // root hands it to "nobody"; anyone else makes it one it cannot open
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(lock).constData(), 65534, 65534), 0);
        else
            QVERIFY(QFile::setPermissions(lock, {}));
#endif
    } else if (left == QLatin1String("hard-link")) {
        installation.writeFile(QStringLiteral("elsewhere"), "kept");
        QVERIFY(QFile::setPermissions(elsewhere, targetPermissions));
#ifdef Q_OS_WIN
        const QString linkName = QDir::toNativeSeparators(lock);
        const QString targetName = QDir::toNativeSeparators(elsewhere);
        QVERIFY(::CreateHardLinkW(reinterpret_cast<const wchar_t *>(linkName.utf16()),
                                  reinterpret_cast<const wchar_t *>(targetName.utf16()), nullptr));
#else
        QCOMPARE(::link(QFile::encodeName(elsewhere).constData(),
                     QFile::encodeName(lock).constData()),
            0);
#endif
    } else {
        QVERIFY(QFile::link(elsewhere, lock));
    }

    const Installation::Result result = installation.run({QStringLiteral("console")});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.standardOutput.contains(QStringLiteral("下载升级描述文件失败:").toUtf8()),
             result.standardOutput.constData());
    if (left == QLatin1String("hard-link")) {
        QCOMPARE(installation.readFile(QStringLiteral("elsewhere")), QByteArray("kept"));
#ifndef Q_OS_WIN // where it has a mode
        const QFileDevice::Permissions userBits {
            QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser};
        QCOMPARE(QFile::permissions(elsewhere) & ~userBits, targetPermissions);
#endif
        QVERIFY(QFileInfo::exists(lock)); // the planted name stays too
#ifndef Q_OS_WIN // a GUI program's warnings go to the debugger there
        // not held at all, and said so
        QVERIFY2(result.standardError.contains("more than one link"),
                 result.standardError.constData());
#endif
    } else {
        QVERIFY(!QFileInfo::exists(elsewhere)); // a link is not followed
    }
}

void tst_Startup::otherDirectoryNotBlocked()
{
    TestServer server;
    QVERIFY(server.isListening());
    Installation first;
    Installation second;
    QVERIFY(first.isValid() && second.isValid());
    QScopedPointer<QProcess> holder(startHolder(first, server));
    QVERIFY(holder);
    second.writeConfig({{"URL", closedPortUrl()}});
    const Installation::Result result = second.run({QStringLiteral("console")});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.standardOutput.contains(QStringLiteral("下载升级描述文件失败:").toUtf8()),
             result.standardOutput.constData());
    holder->kill();
    holder->waitForFinished();
}

void tst_Startup::directoriesPrepared()
{
    // a relative cache lies below the working directory, not beside the updater
    Installation installation(QStringLiteral("App/bin"));
    QVERIFY2(installation.isValid(), qPrintable(installation.errorString()));
    installation.writeConfig({{"URL", closedPortUrl()}, {"Cache", "cache/deep/er"}});
    const Installation::Result result = installation.run({QStringLiteral("console")});
    QCOMPARE(result.exitCode, 1);
    const QString cache = installation.path(QStringLiteral("cache/deep/er"));
    QVERIFY(QFileInfo(cache).isDir());
    QVERIFY(!installation.exists(QStringLiteral("App/bin/cache")));

    // the cache it creates is private to its user
#ifdef Q_OS_WIN
    // an access list of its own, not inherited, granting SYSTEM, Administrators and the user
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const QString native = QDir::toNativeSeparators(cache);
    QCOMPARE(::GetNamedSecurityInfoW(reinterpret_cast<const wchar_t *>(native.utf16()),
                 SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                 &descriptor),
        DWORD(ERROR_SUCCESS));
    const auto release = qScopeGuard([descriptor] { ::LocalFree(descriptor); });
    QVERIFY(dacl);
    const auto sidText = [](PSID sid) {
        wchar_t *text = nullptr;
        if (!::ConvertSidToStringSidW(sid, &text))
            return QString();
        const QString result = QString::fromWCharArray(text);
        ::LocalFree(text);
        return result;
    };
    HANDLE token = nullptr;
    QVERIFY(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    QByteArray user(1024, Qt::Uninitialized);
    DWORD size = DWORD(user.size());
    const bool gotUser = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    QVERIFY(gotUser);
    QStringList expected {QStringLiteral("S-1-5-18"), QStringLiteral("S-1-5-32-544"),
        sidText(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid)};
    QStringList granted;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        QVERIFY(::GetAce(dacl, i, &ace));
        QCOMPARE(static_cast<ACE_HEADER *>(ace)->AceType, BYTE(ACCESS_ALLOWED_ACE_TYPE));
        granted << sidText(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart);
    }
    // nobody else is granted anything
    for (const QString &sid : qAsConst(granted))
        QVERIFY2(expected.contains(sid), qPrintable(granted.join(QLatin1Char(' '))));
    // Wine keeps no access list of a directory: it turns it into a mode (here 0750, or 0755 for
    // a plain directory, which grants "Everyone") and reports one made from that mode
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        QVERIFY(::GetSecurityDescriptorControl(descriptor, &control, &revision));
        QVERIFY(control & SE_DACL_PROTECTED);
        expected.sort();
        granted.sort();
        QCOMPARE(granted, expected);
    }
#else
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(cache).permissions() & others, QFileDevice::Permissions());
#endif
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
