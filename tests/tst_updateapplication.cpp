#include "cdownloadthread.h"
#include "cproxylogin.h"
#include "cupdateerror.h"
#include "cupdatenotice.h"
#include "consolefrontend.h"
#include "consolereport.h"
#include "cupdateprogress.h"
#include "dialogfrontend.h"
#include "dialoglook.h"
#include "installrights.h"
#include "proxyaccess.h"
#include "support/installation.h"
#include "support/release.h"
#include "support/testserver.h"
#include "updaterun.h"

#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

// The dialogs' stand-in: records what each dialog showed and answers from a script. The progress
// dialog runs for real (offscreen), so the worker does its job.
class ScriptedFrontend : public DialogFrontend
{
public:
    using DialogFrontend::DialogFrontend;

    QList<int> answers;         // results of the error and notice dialogs, in order
    QStringList shown;          // what was shown, one line each
    std::function<void(int)> onError; // called with the number of the error dialog (1-based)
    bool cancelProgress = false;  // press "取消" at the first byte of progress
    int errors = 0;
    QList<QStringList> logins;  // the proxy dialog's answers: user and password, or none to cancel
    int loginDelayMs = 0;       // how long a person takes to answer it

protected:
    int execDialog(QDialog &dialog) override
    {
        if (auto *login = qobject_cast<CProxyLogin *>(&dialog)) {
            shown << QStringLiteral("proxy:%1|%2|%3")
                             .arg(wholeText(login->findChild<QLabel *>(QStringLiteral("proxy"))),
                                  login->findChild<QLabel *>(QStringLiteral("note"))->isHidden() ? QString() : QStringLiteral("refused"),
                                  login->user());
            QTest::qWait(loginDelayMs);
            if (logins.isEmpty()) {
                shown << QStringLiteral("unexpected dialog");
                return 0;
            }
            const QStringList answer = logins.takeFirst();
            if (answer.isEmpty()) {
                login->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
            } else {
                login->findChild<QLineEdit *>(QStringLiteral("user"))->setText(answer.at(0));
                login->findChild<QLineEdit *>(QStringLiteral("password"))->setText(answer.at(1));
                login->findChild<QPushButton *>(QStringLiteral("ok"))->click();
            }
            return login->result();
        }
        if (auto *progress = qobject_cast<CUpdateProgress *>(&dialog)) {
            shown << QStringLiteral("progress");
            if (cancelProgress)
                QTimer::singleShot(0, progress, [progress] { cancelWhenBytesFlow(progress); });
            return DialogFrontend::execDialog(dialog);
        }
        if (auto *notice = qobject_cast<CUpdateNotice *>(&dialog)) {
            shown << QStringLiteral("notice:") + wholeText(notice->findChild<QLabel *>(QStringLiteral("version")));
        } else {
            auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("retry"));
            shown << QStringLiteral("error:%1|%2|%3")
                             .arg(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(),
                                  wholeText(dialog.findChild<QLabel *>(QStringLiteral("error"))),
                                  retry->isVisibleTo(&dialog) ? QStringLiteral("retry") : QStringLiteral("no-retry"));
            ++errors;
            if (onError)
                onError(errors);
        }
        if (answers.isEmpty()) {
            shown << QStringLiteral("unexpected dialog");
            return 0;
        }
        return answers.takeFirst();
    }

private:
    static void cancelWhenBytesFlow(CUpdateProgress *progress)
    {
        auto *bar = progress->findChild<QProgressBar *>(QStringLiteral("progress"));
        QObject::connect(bar, &QProgressBar::valueChanged, progress, [progress](int value) {
            if (value > 0)
                progress->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
        });
    }
};

// Stands for the on-demand build on an installation it is told it may or may not write: records
// every time rights are asked for, and answers as the script says (an elevated run's exit code
// and report, or a refused prompt).
class ScriptedRights : public InstallRights
{
public:
    bool writable = false;
    QList<ElevatedRun> runs; // the answers, in order
    QStringList asked;      // the arguments of each request, "+report" when one is collected

    bool mayInstall(const QDir &) const override { return writable; }
    bool asksForRights() const override { return true; }
    ElevatedRun runElevated(const QStringList &arguments, bool withReport) override
    {
        asked << (arguments + QStringList(withReport ? "+report" : "")).join(QLatin1Char(' ')).trimmed();
        return runs.isEmpty() ? ElevatedRun() : runs.takeFirst();
    }
};

namespace {
QByteArray consoleOutput;
void captureConsole(const QByteArray &bytes)
{
    consoleOutput += bytes;
}
} // namespace

class tst_UpdateApplication : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void passwordHidden_data();
    void passwordHidden();
    void interactive_data();
    void interactive();
    void console_data();
    void console();
    void proxyCredentials_data();
    void proxyCredentials();
    void rightsAsked_data();
    void rightsAsked();

private:
    QScopedPointer<TestServer> server;
    QScopedPointer<Installation> installation;
};

namespace {
const Files Version1{{"app.bin", "version 1"}, {"lib/a.dll", "a1"}, {"same.txt", "same"}};
const Files Version2{{"app.bin", "version 2"}, {"lib/a.dll", "a2"}, {"same.txt", "same"}, {"new/n.txt", "n2"}};
const QString Failure = QStringLiteral("更新失败");

} // namespace

void tst_UpdateApplication::init()
{
    server.reset(new TestServer);
    QVERIFY(server->isListening());
    installation.reset(new Installation);
    QVERIFY2(installation->isValid(), qPrintable(installation->errorString()));
    QVERIFY(writeTree(installation->root(), Version1));
    installation->installHost();
    installation->writeConfig({{"URL", server->baseUrl() + QLatin1Char('/')}, {"ExeName", "host.sh"}});
}

void tst_UpdateApplication::passwordHidden_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("qt-error-text")
            << "http://user:secret@host/" << "Error transferring http://user:secret@host//update.ini - server replied: Not Found"
            << "Error transferring http://user:***@host//update.ini - server replied: Not Found";
    // only where it stands in a URL: a one-letter password leaves the words alone
    QTest::newRow("short-password") << "http://u:a@host/" << "下载更新文件a.bin失败 http://u:a@host/a.bin"
                                    << "下载更新文件a.bin失败 http://u:***@host/a.bin";
    QTest::newRow("encoded-and-decoded") << "http://u:p%40ss%3Aw@h/" << "http://u:p%40ss%3Aw@h/ http://u:p@ss:w@h/"
                                         << "http://u:***@h/ http://u:***@h/";
    QTest::newRow("space") << "http://u:a%20b@h/" << "http://u:a b@h/x http://u:a%20b@h/x"
                           << "http://u:***@h/x http://u:***@h/x";
    QTest::newRow("broken-url") << "http://u:pa/ss@[::1/" << "升级地址不合法:http://u:pa/ss@[::1/"
                                << "升级地址不合法:http://u:***@[::1/";
    // QUrl ends the user information at the first '@': only the text gives the decoded form
    QTest::newRow("at-sign-decoded") << "http://u:p@ss%3Aw@h/" << "http://u:p@ss%3Aw@h/ http://u:p@ss:w@h/"
                                     << "http://u:***@h/ http://u:***@h/";
    // and an '@' in the path ends the text's user information too late: only QUrl's decoding
    QTest::newRow("at-sign-in-path") << "http://u:p%40ss%3Aw@h/a@b/" << "http://u:p@ss:w@h/update.ini"
                                     << "http://u:***@h/update.ini";
    QTest::newRow("no-password") << "http://user@host:8080/" << "http://user@host:8080/update.ini"
                                 << "http://user@host:8080/update.ini";
}

void tst_UpdateApplication::passwordHidden()
{
    QFETCH(QString, baseUrl);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(hideUrlPassword(message, baseUrl), shown);
}

// Scenarios of the dialogs: the script answers the notice and error dialogs; "fix" serves the
// missing file when the given error dialog appears.
void tst_UpdateApplication::interactive_data()
{
    QTest::addColumn<QString>("updateType");
    QTest::addColumn<bool>("serveAll");       // false: app.bin answers 404 until fixed
    QTest::addColumn<int>("fixAtError");      // 0: never
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("descriptorFetches");

    const QString notice = QStringLiteral("notice:发现新版本：2.0");
    const QString notFound = QStringLiteral("下载更新文件app.bin网络错误：404-");
    QTest::newRow("optional-declined") << "0" << true << 0 << false << QList<int>{0}
                                       << QStringList{notice} << 1 << false << 1;
    QTest::newRow("optional-accepted") << "0" << true << 0 << false << QList<int>{1}
                                       << QStringList{notice, "progress"} << 0 << true << 1;
    QTest::newRow("forced-no-question") << "1" << true << 0 << false << QList<int>{}
                                        << QStringList{"progress"} << 0 << true << 1;
    QTest::newRow("optional-failure-retry-taken")
            << "0" << false << 1 << false << QList<int>{1, 1, 1}
            << QStringList{notice, "progress", "error:" + Failure + "|" + notFound + "|retry", notice, "progress"}
            << 0 << true << 2;
    QTest::newRow("optional-failure-given-up")
            << "0" << false << 0 << false << QList<int>{1, 0}
            << QStringList{notice, "progress", "error:" + Failure + "|" + notFound + "|retry"}
            << 1 << false << 1;
    // a forced update has no way out: its failures are shown without a retry offer and the
    // attempts go on until one succeeds
    QTest::newRow("forced-fails-until-fixed")
            << "1" << false << 3 << false << QList<int>{0, 0, 0}
            << QStringList{"progress", "error:" + Failure + "|" + notFound + "|no-retry",
                           "progress", "error:" + Failure + "|" + notFound + "|no-retry",
                           "progress", "error:" + Failure + "|" + notFound + "|no-retry", "progress"}
            << 0 << true << 4;
    QTest::newRow("optional-cancelled")
            << "0" << true << 0 << true << QList<int>{1, 0}
            << QStringList{notice, "progress", "error:" + Failure + "||retry"} << 1 << false << 1;
    QTest::newRow("forced-cancelled-then-retried")
            << "1" << true << 0 << true << QList<int>{0}
            << QStringList{"progress", "error:" + Failure + "||no-retry", "progress"}
            << 0 << true << 2;
}

void tst_UpdateApplication::interactive()
{
    QFETCH(QString, updateType);
    QFETCH(bool, serveAll);
    QFETCH(int, fixAtError);
    QFETCH(bool, cancel);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, shown);
    QFETCH(int, exitCode);
    QFETCH(bool, installed);
    QFETCH(int, descriptorFetches);

    // a cancel must come mid-transfer: then app.bin is large and drips slowly
    Files published = Version2;
    if (cancel)
        published.insert(QStringLiteral("app.bin"), QByteArray(256 * 1024, 'b'));
    // a release that announces patches (none are published: the index answers 404)
    server->setFile("/update.ini",
        descriptorText(updateType, "v2", "2.0") + "[Delta]\nIndex=update_delta.txt\n");
    serveRelease(*server, "/v2/", published);
    if (cancel) {
        TestServer::Response slow;
        slow.body = published.value("app.bin");
        slow.chunkSize = 4096;
        slow.chunkIntervalMs = 15;
        server->setResponse("/v2/app.bin", slow);
    }
    if (!serveAll) {
        TestServer::Response missing;
        missing.status = 404;
        server->setResponse("/v2/app.bin", missing);
    }

    CUpdateError errorDialog;
    ScriptedFrontend frontend(errorDialog);
    frontend.answers = answers;
    frontend.onError = [&](int count) {
        if (count == fixAtError)
            server->setFile("/v2/app.bin", Version2.value("app.bin"));
        if (cancel && updateType == QLatin1String("1"))
            frontend.cancelProgress = false; // the next attempt runs to its end
    };
    frontend.cancelProgress = cancel;

    QNetworkAccessManager manager;
    UpdateContext context;
    context.manager = &manager;
    context.baseUrl = server->baseUrl() + QLatin1Char('/');
    context.installRoot = QDir(installation->root());
    context.cacheDir = QDir(installation->path(QStringLiteral("update")));
    QVERIFY(QDir().mkpath(context.cacheDir.path()));
    context.hostProgram = installation->path(QStringLiteral("host.sh"));

    const int result = runUpdates(context, frontend);

    QStringList seen = frontend.shown;
    for (QString &line : seen) {
        const int detail = line.indexOf(QLatin1String("404-")) + 4;
        if (detail >= 4) // the reply's own error text follows the status
            line.remove(detail, line.lastIndexOf(QLatin1Char('|')) - detail);
    }
    QCOMPARE(seen, shown);
    QCOMPARE(result, exitCode);
    QCOMPARE(server->requestCount("/update.ini"), descriptorFetches);
    // the index is asked for by each attempt that goes ahead, never before the user accepted
    QCOMPARE(server->requestCount("/v2/update_delta.txt"), int(shown.count("progress")));
    // every way out of an interactive run starts the host again
    QCOMPARE(installation->waitForHost(), (QStringList{QCoreApplication::applicationFilePath(), "no_check"}));
    if (installed) {
        QCOMPARE(installation->readFile(QStringLiteral("update_md5.info")), manifestText(published));
        QMap<QString, QByteArray> tree = snapshotTree(installation->root());
        for (auto it = published.cbegin(); it != published.cend(); ++it)
            QCOMPARE(tree.value(it.key()), it.value());
        QCOMPARE(tree.value("app.bin.old"), Version1.value("app.bin"));
    } else {
        QVERIFY(!installation->exists(QStringLiteral("update_md5.info")));
        for (auto it = Version1.cbegin(); it != Version1.cend(); ++it)
            QCOMPARE(installation->readFile(it.key()), it.value());
        QVERIFY(!installation->exists(QStringLiteral("new/n.txt")));
    }
    if (answers.isEmpty() || !cancel)
        QVERIFY(frontend.answers.isEmpty());
}

void tst_UpdateApplication::console_data()
{
    QTest::addColumn<QString>("updateType");
    QTest::addColumn<bool>("serveAll");
    QTest::addColumn<QByteArray>("output"); // up to the worker's text
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("relaunched");

    QTest::newRow("optional-windowless") << "0" << true
                                         << QByteArray("{\"errormsg\":\"\",\"success\":true,\"update\":false}") << 0 << false;
    QTest::newRow("forced-with-progress") << "1" << true
                                          << QByteArray("{\"errormsg\":\"\",\"success\":true,\"update\":true}") << 0 << true;
    QTest::newRow("optional-worker-fails")
            << "0" << false
            << QByteArray("{\"errormsg\":\"\",\"success\":true,\"update\":false}{\"errormsg\":\"")
                       + QStringLiteral("下载更新文件app.bin网络错误：404-").toUtf8() << 1 << false;
    QTest::newRow("forced-worker-fails")
            << "1" << false
            << QByteArray("{\"errormsg\":\"\",\"success\":true,\"update\":true}{\"errormsg\":\"")
                       + QStringLiteral("下载更新文件app.bin网络错误：404-").toUtf8() << 1 << false;
}

void tst_UpdateApplication::console()
{
    QFETCH(QString, updateType);
    QFETCH(bool, serveAll);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(bool, relaunched);

    server->setFile("/update.ini", descriptorText(updateType, "v2", "2.0"));
    serveRelease(*server, "/v2/", Version2);
    if (!serveAll) {
        TestServer::Response missing;
        missing.status = 404;
        server->setResponse("/v2/app.bin", missing);
    }
    const Installation::Result result = installation->run({QStringLiteral("console")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(result.standardOutput, output); // nothing more after a success
        QCOMPARE(installation->readFile(QStringLiteral("update_md5.info")), manifestText(Version2));
        const QMap<QString, QByteArray> tree = snapshotTree(installation->root());
        for (auto it = Version2.cbegin(); it != Version2.cend(); ++it)
            QCOMPARE(tree.value(it.key()), it.value());
        QCOMPARE(tree.value("lib/a.dll.old"), Version1.value("lib/a.dll"));
        QVERIFY(!tree.contains("same.txt.old")); // unchanged files are left alone
    } else {
        QVERIFY2(result.standardOutput.startsWith(output), result.standardOutput.constData());
        QVERIFY(result.standardOutput.endsWith("\",\"success\":false,\"update\":false}"));
        QVERIFY(!installation->exists(QStringLiteral("update_md5.info")));
        QCOMPARE(snapshotTree(installation->root()).value("app.bin"), Version1.value("app.bin"));
    }
    if (relaunched) {
        QCOMPARE(installation->waitForHost(), (QStringList{installation->updaterPath(), "no_check"}));
    } else {
        QVERIFY(installation->waitForStartedProcesses());
        QVERIFY(!installation->hostStarted());
    }
}

// Interactive runs through a proxy that wants "alice" and "s3cret": the in-process server plays
// the proxy, answering 407 to any request without those credentials, and the release lies at a
// host name that does not resolve, so every request must go through it. configured: credentials
// in the Proxy value; logins: the answers to the proxy dialog, in order ("PROXY" in shown stands
// for the proxy's host and port).
void tst_UpdateApplication::proxyCredentials_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QList<QStringList>>("logins");
    QTest::addColumn<int>("loginDelayMs");
    QTest::addColumn<bool>("changedMidRun"); // once md5.txt is sent, the proxy wants "n3w" instead
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("installed");

    const QString asked = QStringLiteral("proxy:代理服务器：PROXY||");
    const QString askedAgain = QStringLiteral("proxy:代理服务器：PROXY|refused|alice");
    const QStringList right{"alice", "s3cret"};
    QTest::newRow("asked-once") << QString() << QList<QStringList>{right} << 0 << false
                                << QStringList{asked, "progress"} << true;
    QTest::newRow("refused-asked-again") << QString() << QList<QStringList>{{"alice", "wrong"}, right} << 0 << false
                                         << QStringList{asked, askedAgain, "progress"} << true;
    // the question waits outside the request: a person slower than the 5 s fetch limit is fine
    QTest::newRow("slow-answer") << QString() << QList<QStringList>{right} << 5500 << false
                                 << QStringList{asked, "progress"} << true;
    QTest::newRow("configured") << "alice:s3cret@" << QList<QStringList>{} << 0 << false
                                << QStringList{"progress"} << true;
    QTest::newRow("configured-refused") << "alice:old@" << QList<QStringList>{right} << 0 << false
                                        << QStringList{askedAgain, "progress"} << true;
    // refused during the downloads: asked again, and a new attempt goes through
    QTest::newRow("refused-mid-run") << QString() << QList<QStringList>{right, {"alice", "n3w"}} << 0 << true
                                     << QStringList{asked, "progress", askedAgain, "progress"} << true;
    QTest::newRow("cancelled") << QString() << QList<QStringList>{{}} << 0 << false
                               << QStringList{asked, "error:" + Failure + "|下载升级描述文件失败:代理服务器PROXY需要身份验证|retry"}
                               << false;
}

void tst_UpdateApplication::proxyCredentials()
{
    QFETCH(QString, configured);
    QFETCH(QList<QStringList>, logins);
    QFETCH(int, loginDelayMs);
    QFETCH(bool, changedMidRun);
    QFETCH(QStringList, shown);
    QFETCH(bool, installed);

    const QByteArray origin = "http://updates.invalid";
    QByteArray expectedAuthorization = "Basic " + QByteArray("alice:s3cret").toBase64();
    QHash<QByteArray, TestServer::Response> release;
    const auto serve = [&release](const QByteArray &target, const QByteArray &body) {
        TestServer::Response response;
        response.body = body;
        release.insert(target, response);
    };
    serve(origin + "/update.ini", descriptorText("1", "v2", "2.0"));
    serve(origin + "/v2//md5.txt", manifestText(Version2));
    for (auto it = Version2.cbegin(); it != Version2.cend(); ++it)
        serve(origin + "/v2/" + it.key().toUtf8(), it.value());
    TestServer::Response notFound;
    notFound.status = 404;
    TestServer::Response challenge;
    challenge.status = 407;
    challenge.reason = "Proxy Authentication Required";
    challenge.headers = {{"Proxy-Authenticate", "Basic realm=\"test\""}};
    challenge.body = "credentials, please";
    QList<QByteArray> authorized;
    QObject proxyRole;
    connect(server.data(), &TestServer::requestReceived, &proxyRole, [&](const QByteArray &target) {
        const bool allowed = server->requests().last().header("Proxy-Authorization") == expectedAuthorization;
        if (allowed)
            authorized << target;
        server->setResponse(target, allowed ? release.value(target, notFound) : challenge);
        if (allowed && changedMidRun && target.endsWith("/md5.txt")) {
            expectedAuthorization = "Basic " + QByteArray("alice:n3w").toBase64();
            changedMidRun = false;
        }
    });

    CUpdateError errorDialog;
    ScriptedFrontend frontend(errorDialog);
    frontend.logins = logins;
    frontend.loginDelayMs = loginDelayMs;
    frontend.answers = {0}; // the error dialog's "再试一次" is not taken
    ProxySetting setting;
    QVERIFY(parseProxySetting("http://" + configured + "127.0.0.1:" + QString::number(server->serverPort()), setting));
    ProxyAccess proxy(setting);
    QNetworkAccessManager manager;
    proxy.setUp(manager);

    UpdateContext context;
    context.manager = &manager;
    context.proxy = &proxy;
    context.baseUrl = QString::fromLatin1(origin) + QLatin1Char('/');
    context.installRoot = QDir(installation->root());
    context.cacheDir = QDir(installation->path(QStringLiteral("update")));
    QVERIFY(QDir().mkpath(context.cacheDir.path()));
    context.hostProgram = installation->path(QStringLiteral("host.sh"));
    const int result = runUpdates(context, frontend);

    shown.replaceInStrings(QStringLiteral("PROXY"), QStringLiteral("127.0.0.1:%1").arg(server->serverPort()));
    QCOMPARE(frontend.shown, shown);
    QVERIFY(frontend.logins.isEmpty());
    QCOMPARE(result, installed ? 0 : 1);
    QCOMPARE(installation->readFile(QStringLiteral("app.bin")), installed ? Version2.value("app.bin") : Version1.value("app.bin"));
    QCOMPARE(installation->waitForHost(), (QStringList{QCoreApplication::applicationFilePath(), "no_check"}));
    // the manager and the worker's both sent the credentials, each changed file was fetched with them
    QList<QByteArray> expected;
    if (installed) {
        expected = release.keys();
        expected.removeOne(origin + "/v2/same.txt");
    }
    std::sort(expected.begin(), expected.end());
    std::sort(authorized.begin(), authorized.end());
    authorized.erase(std::unique(authorized.begin(), authorized.end()), authorized.end());
    QCOMPARE(authorized, expected);
}

// Which runs ask for administrator rights (only an accepted or forced update into an installation
// this process cannot write) and what the caller then sees: the elevated run's exit code and
// console report, byte for byte, the host started by this process; a refused prompt is a failure
// with the retry offer. "elevated" is the script: "exit:N" or "refused", one per request.
void tst_UpdateApplication::rightsAsked_data()
{
    QTest::addColumn<bool>("console");
    QTest::addColumn<QString>("updateType");
    QTest::addColumn<bool>("nothingToUpdate");
    QTest::addColumn<bool>("manifestMissing");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QStringList>("elevated");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("hostStarted");
    QTest::addColumn<bool>("startedElevated"); // this run is the elevated one

    const QString notice = QStringLiteral("notice:发现新版本：2.0");
    const QString refusal = "error:" + Failure + "|需要管理员权限才能安装更新|retry";
    const QByteArray nothing = R"({"errormsg":"","success":true,"update":false})";
    const QByteArray refusedReport = R"({"errormsg":"需要管理员权限才能安装更新","success":false,"update":false})";
    const QStringList none;
    QTest::newRow("nothing-to-update") << false << "0" << true << false << false << none
                                       << QList<int>{} << none << none << QByteArray() << 1 << true << false;
    QTest::newRow("failure-before-install")
        << false << "0" << false << true << false << none << QList<int>{0} << none
        << QStringList{"error:" + Failure + "|下载更新列表文件失败:|retry"} << QByteArray() << 1 << true << false;
    QTest::newRow("declined") << false << "0" << false << false << false << none << QList<int>{0}
                              << none << QStringList{notice} << QByteArray() << 1 << true << false;
    QTest::newRow("writable") << false << "0" << false << false << true << none << QList<int>{1}
                              << none << QStringList{notice, "progress"} << QByteArray() << 0 << true << false;
    QTest::newRow("accepted") << false << "0" << false << false << false << QStringList{"exit:0"}
                              << QList<int>{1} << QStringList{"--elevated-run"} << QStringList{notice}
                              << QByteArray() << 0 << true << false;
    QTest::newRow("forced-at-once") << false << "1" << false << false << false << QStringList{"exit:0"}
                                    << QList<int>{} << QStringList{"--elevated-run"} << none
                                    << QByteArray() << 0 << true << false;
    QTest::newRow("elevated-run-failed") << false << "0" << false << false << false << QStringList{"exit:1"}
                                         << QList<int>{1} << QStringList{"--elevated-run"} << QStringList{notice}
                                         << QByteArray() << 1 << true << false;
    QTest::newRow("refused-retried") << false << "0" << false << false << false
                                     << QStringList{"refused", "exit:0"} << QList<int>{1, 1, 1}
                                     << QStringList{"--elevated-run", "--elevated-run"}
                                     << QStringList{notice, refusal, notice} << QByteArray() << 0 << true << false;
    QTest::newRow("refused-given-up") << false << "0" << false << false << false << QStringList{"refused"}
                                      << QList<int>{1, 0} << QStringList{"--elevated-run"}
                                      << QStringList{notice, refusal} << QByteArray() << 1 << true << false;
    QTest::newRow("console-nothing-to-update") << true << "0" << true << false << false << none
                                               << QList<int>{} << none << none << nothing << 1 << false << false;
    // the report is the elevated run's alone, whatever it holds, and so is the exit code
    QTest::newRow("console-elevated") << true << "0" << false << false << false << QStringList{"exit:7"}
                                      << QList<int>{} << QStringList{"console --elevated-run +report"} << none
                                      << QByteArray("elevated report") << 7 << false << false;
    QTest::newRow("console-forced-installed") << true << "1" << false << false << false << QStringList{"exit:0"}
                                              << QList<int>{} << QStringList{"console --elevated-run +report"}
                                              << none << QByteArray("elevated report") << 0 << true << false;
    // as a single updater that cannot install: the comparison, then the failure
    QTest::newRow("console-refused") << true << "0" << false << false << false << QStringList{"refused"}
                                     << QList<int>{} << QStringList{"console --elevated-run +report"} << none
                                     << QByteArray(nothing + refusedReport)
                                     << 1 << false << false;
    // the elevated run asks no question and leaves the host to the run that started it; it
    // never asks for rights again
    QTest::newRow("started-elevated") << false << "0" << false << false << true << none << QList<int>{}
                                      << none << QStringList{"progress"} << QByteArray() << 0 << false << true;
    QTest::newRow("started-elevated-without-rights")
        << false << "0" << false << false << false << none << QList<int>{0} << none
        << QStringList{refusal} << QByteArray() << 1 << false << true;
}

void tst_UpdateApplication::rightsAsked()
{
    QFETCH(bool, console);
    QFETCH(QString, updateType);
    QFETCH(bool, nothingToUpdate);
    QFETCH(bool, manifestMissing);
    QFETCH(bool, writable);
    QFETCH(QStringList, elevated);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, shown);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(bool, hostStarted);
    QFETCH(bool, startedElevated);

    server->setFile("/update.ini", descriptorText(updateType, "v2", "2.0"));
    serveRelease(*server, "/v2/", nothingToUpdate ? Version1 : Version2);
    if (manifestMissing) {
        TestServer::Response missing;
        missing.status = 404;
        server->setResponse("/v2//md5.txt", missing);
    }
    ScriptedRights rights;
    rights.writable = writable;
    for (const QString &step : qAsConst(elevated)) {
        ElevatedRun run;
        if (step == QLatin1String("refused")) {
            run.status = ElevatedRun::Status::Refused;
        } else {
            run.status = ElevatedRun::Status::Finished;
            run.exitCode = step.mid(5).toInt();
            run.report = "elevated report";
        }
        rights.runs << run;
    }

    CUpdateError errorDialog;
    ScriptedFrontend dialogs(errorDialog);
    dialogs.answers = answers;
    ConsoleFrontend consoleFrontend;
    UpdateFrontend &frontend = console ? static_cast<UpdateFrontend &>(consoleFrontend) : dialogs;
    consoleOutput.clear();
    setConsoleOutput(captureConsole);
    QNetworkAccessManager manager;
    UpdateContext context;
    context.manager = &manager;
    context.baseUrl = server->baseUrl() + QLatin1Char('/');
    context.installRoot = QDir(installation->root());
    context.cacheDir = QDir(installation->path(QStringLiteral("update")));
    QVERIFY(QDir().mkpath(context.cacheDir.path()));
    context.hostProgram = installation->path(QStringLiteral("host.sh"));
    context.rights = &rights;
    context.elevatedRun = startedElevated;
    const int result = runUpdates(context, frontend);
    setConsoleOutput(nullptr);

    QCOMPARE(rights.asked, asked);
    QVERIFY(rights.runs.isEmpty());
    QStringList seen = dialogs.shown;
    // the reply's own error text, with the server's port
    seen.replaceInStrings(QRegularExpression("列表文件失败:[^|]*"), "列表文件失败:");
    QCOMPARE(seen, shown);
    QVERIFY(dialogs.answers.isEmpty());
    QCOMPARE(QString::fromUtf8(consoleOutput), QString::fromUtf8(output));
    QCOMPARE(result, exitCode);
    if (hostStarted)
        QCOMPARE(installation->waitForHost(), (QStringList{QCoreApplication::applicationFilePath(), "no_check"}));
    else
        QVERIFY(installation->waitForHost(300).isEmpty());
    // nothing of the release is fetched by a process that cannot install it
    if (!writable) {
        for (const QByteArray &path : server->requestedPaths())
            QVERIFY2(path == "/update.ini" || path.endsWith("/md5.txt"), path.constData());
    }
}

QTEST_MAIN(tst_UpdateApplication)
#include "tst_updateapplication.moc"
