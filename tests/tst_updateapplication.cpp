#include "app/frontend.h"
#include "app/updateapplication.h"
#include "app/updatecheck.h"
#include "support/installation.h"
#include "support/release.h"
#include "support/testserver.h"
#include "ui/cupdateerror.h"
#include "ui/cupdatenotice.h"
#include "ui/cupdateprogress.h"
#include "ui/dialoglook.h"
#include "worker/cdownloadthread.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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

protected:
    int execDialog(QDialog &dialog) override
    {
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

class tst_UpdateApplication : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void changedFileListOrder();
    void passwordHidden_data();
    void passwordHidden();
    void interactive_data();
    void interactive();
    void console_data();
    void console();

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

void tst_UpdateApplication::changedFileListOrder()
{
    const Manifest changes = parseManifest(manifestText({{"b", "2"}, {"A", "1"}, {"a/c", "3"}}));
    const QList<ManifestEntry> list = changedFileList(changes);
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(0).path, QStringLiteral("A"));
    QCOMPARE(list.at(1).path, QStringLiteral("a/c"));
    QCOMPARE(list.at(2).path, QStringLiteral("b"));
    QCOMPARE(list.at(1), changes.value(QStringLiteral("a/c")));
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
    server->setFile("/update.ini", descriptorText(updateType, "v2", "2.0"));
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

    const int result = runUpdateCheck(context, frontend);

    QStringList seen = frontend.shown;
    for (QString &line : seen) {
        const int detail = line.indexOf(QLatin1String("404-")) + 4;
        if (detail >= 4) // the reply's own error text follows the status
            line.remove(detail, line.lastIndexOf(QLatin1Char('|')) - detail);
    }
    QCOMPARE(seen, shown);
    QCOMPARE(result, exitCode);
    QCOMPARE(server->requestCount("/update.ini"), descriptorFetches);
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
        QTest::qWait(300);
        QVERIFY(!installation->hostStarted());
    }
}

QTEST_MAIN(tst_UpdateApplication)
#include "tst_updateapplication.moc"
