// The history database on a station's SQLite file: URLs, migrations, two
// writers at once, merged event downloads, due dates, the audit chain and a
// history that cannot be written.
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

#include <atomic>
#include <gtest/gtest.h>

#include "DueDates.h"
#include "HistoryQueries.h"
#include "HistoryRecorder.h"
#include "HistorySamples.h"
#include "HistorySchema.h"
#include "SimProcess.h"

namespace {

RHistoryLocation FileIn(const QTemporaryDir& dir)
{
    RHistoryLocation location;
    location.sqlitePath = dir.filePath(QStringLiteral("history.sqlite"));
    return location;
}

int Count(THistoryStore& store, const QString& sql)
{
    QSqlQuery query(store.Db());
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
}

void RecordOperations(THistoryStore& store, int count, const QString& serial)
{
    QString error;
    for (int i = 0; i < count; ++i) {
        const ROperationStart start = SampleStart(QStringLiteral("Read Varnolite Information"), 1'700'000'000'000 + i * 10'000);
        ASSERT_EQ(store.AppendStart(start, error), AppendResult::Stored) << error.toStdString();
        ASSERT_EQ(store.AppendEnd(SampleEnd(start, serial), error), AppendResult::Stored) << error.toStdString();
    }
}

}  // namespace

TEST(HistoryWriter, DISABLED_Records)
{
    RunHistoryWriter();
}

TEST(HistoryLocationTest, UrlsGiveTheirEngineAndNeverShowThePassword)
{
    struct Case {
        const char* url;
        bool ok;
        HistoryEngine engine;
        const char* host;
        int port;
        const char* database;
        const char* user;
        const char* display;
    };
    const Case cases[] = {
        {"sqlite:/srv/h.sqlite", true, HistoryEngine::Sqlite, "", -1, "", "", "sqlite:/srv/h.sqlite"},
        {"/srv/h.sqlite", true, HistoryEngine::Sqlite, "", -1, "", "", "sqlite:/srv/h.sqlite"},
        {"postgresql://ann:s%40cret@db.site:5433/fleet?sslmode=require", true, HistoryEngine::Postgres, "db.site", 5433,
         "fleet", "ann", "postgresql://ann:***@db.site:5433/fleet"},
        {"postgres://ann@/fleet?host=/run/postgresql", true, HistoryEngine::Postgres, "/run/postgresql", -1, "fleet",
         "ann", "postgresql://ann@/fleet?host=/run/postgresql"},
        {"postgresql://ann@db:99999/fleet", false, HistoryEngine::Postgres, "", 0, "", "", ""},
        {"postgresql://ann@db/", false, HistoryEngine::Postgres, "", 0, "", "", ""},
        {"mysql://db/fleet", false, HistoryEngine::Sqlite, "", 0, "", "", ""},
        {"sqlite:", false, HistoryEngine::Sqlite, "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        const std::optional<RHistoryLocation> location = ParseHistoryUrl(QString::fromLatin1(c.url), error);
        ASSERT_EQ(location.has_value(), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(location->engine, c.engine);
        EXPECT_EQ(location->Display(), QString::fromLatin1(c.display));
        if (c.engine == HistoryEngine::Postgres) {
            EXPECT_EQ(location->host, QString::fromLatin1(c.host));
            EXPECT_EQ(location->port, c.port);
            EXPECT_EQ(location->database, QString::fromLatin1(c.database));
            EXPECT_EQ(location->user, QString::fromLatin1(c.user));
        }
    }
    QString error;
    EXPECT_EQ(ParseHistoryUrl(QStringLiteral("postgresql://ann:s%40cret@db/f?sslmode=require"), error)->password,
              QStringLiteral("s@cret"));
    EXPECT_EQ(ParseHistoryUrl(QStringLiteral("postgresql://ann:pw@db/f?sslmode=require"), error)->connectOptions,
              QStringLiteral("sslmode=require;connect_timeout=5"));

    // The option wins over BEAMDOCK_DB, which wins over the window's choice.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qunsetenv("BEAMDOCK_DB");
    ASSERT_TRUE(WriteConfiguredHistoryUrl(QStringLiteral("sqlite:/srv/window.sqlite")));
    EXPECT_EQ(ChooseHistoryLocation(QString(), error)->sqlitePath, QStringLiteral("/srv/window.sqlite"));
    qputenv("BEAMDOCK_DB", "/srv/env.sqlite");
    EXPECT_EQ(ChooseHistoryLocation(QString(), error)->sqlitePath, QStringLiteral("/srv/env.sqlite"));
    EXPECT_EQ(ChooseHistoryLocation(QStringLiteral("/srv/option.sqlite"), error)->sqlitePath,
              QStringLiteral("/srv/option.sqlite"));
    qunsetenv("BEAMDOCK_DB");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(HistorySchemaTest, MigratesFromEveryEarlierVersionAndRefusesANewerOneUntouched)
{
    for (int from = 0; from < historyschema::LatestVersion(); ++from) {
        SCOPED_TRACE(from);
        QTemporaryDir dir;
        QString error;
        {
            THistoryStore old;
            ASSERT_TRUE(old.Open(FileIn(dir), error, from)) << error.toStdString();
            EXPECT_EQ(historyschema::CurrentVersion(old.Db(), error), from);
        }
        THistoryStore store;
        ASSERT_TRUE(store.Open(FileIn(dir), error)) << error.toStdString();
        EXPECT_EQ(historyschema::CurrentVersion(store.Db(), error), historyschema::LatestVersion());
        RecordOperations(store, 1, QStringLiteral("SH00000001"));
        EXPECT_EQ(Count(store, QStringLiteral("SELECT COUNT(*) FROM bump_tests")), 0);
    }

    QTemporaryDir dir;
    QString error;
    {
        THistoryStore store;
        ASSERT_TRUE(store.Open(FileIn(dir), error));
        QSqlQuery(store.Db()).exec(QStringLiteral("INSERT INTO schema_version VALUES (99, 0)"));
    }
    QFile file(FileIn(dir).sqlitePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    THistoryStore store;
    EXPECT_FALSE(store.Open(FileIn(dir), error));
    EXPECT_TRUE(error.contains(QStringLiteral("schema version 99"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("left untouched"))) << error.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST(HistoryStoreTest, TwoProcessesRecordIntoOneFileAtOnce)
{
    QTemporaryDir dir;
    constexpr int kOperations = 150;
    auto writers = StartHistoryWriters(QStringLiteral("sqlite:") + FileIn(dir).sqlitePath, 2, kOperations);
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(60000));
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAll().toStdString();
    }
    THistoryStore store;
    QString error;
    ASSERT_TRUE(store.Open(FileIn(dir), error));
    EXPECT_EQ(Count(store, QStringLiteral("SELECT COUNT(*) FROM operations WHERE kind = 'end'")), 2 * kOperations);
    EXPECT_EQ(Count(store, QStringLiteral("SELECT COUNT(DISTINCT op_uuid) FROM operations")), 2 * kOperations);
    // Ten units per station, each image stored once however often it was read.
    EXPECT_EQ(Count(store, QStringLiteral("SELECT COUNT(*) FROM config_images")), 20);
    EXPECT_EQ(historyqueries::Verify(store, error), std::nullopt);
}

TEST(HistoryStoreTest, OverlappingEventDownloadsAreKeptOnceWithTheirFirstTime)
{
    QTemporaryDir dir;
    THistoryStore store;
    QString error;
    ASSERT_TRUE(store.Open(FileIn(dir), error));
    const QString serial = QStringLiteral("SH00000007");
    std::vector<RZELEvent> all;
    for (std::uint32_t i = 0; i < 8; ++i)
        all.push_back({50'000'000 - i * 3600, static_cast<std::uint16_t>(30 + i), 0x08, static_cast<std::int16_t>(150 + i)});
    // The second download, a day later, holds events 3..7 again and one more;
    // its life counter has gone down by that day.
    const qint64 firstMs = 1'750'000'000'000;
    struct Download {
        std::size_t from, to;
        std::uint32_t life;
        qint64 at;
    };
    for (const Download& d : {Download{0, 5, 49'900'000, firstMs}, Download{3, 8, 49'813'600, firstMs + 86'400'000}}) {
        const ROperationStart start = SampleStart(QStringLiteral("Load Event Log"), d.at);
        ROperationEnd end = SampleEnd(start, serial);
        end.events = REventDownload{EventRecords({all.begin() + d.from, all.begin() + d.to}), d.life, d.at};
        ASSERT_EQ(store.AppendStart(start, error), AppendResult::Stored);
        ASSERT_EQ(store.AppendEnd(end, error), AppendResult::Stored) << error.toStdString();
    }
    const std::vector<RStoredEvent> events = historyqueries::UnitEvents(store, serial, error);
    ASSERT_EQ(events.size(), 8u);
    for (const RStoredEvent& event : events) {
        RZELEvent record{};
        std::memcpy(&record, event.raw.constData(), sizeof record);
        ASSERT_TRUE(event.calendarMs);
        // Dated at the first download: age = stamp - life then.
        const std::uint32_t life = record.mStartEvent >= 49'900'000 ? 49'900'000 : 49'813'600;
        const qint64 at = record.mStartEvent >= 49'900'000 ? firstMs : firstMs + 86'400'000;
        EXPECT_EQ(*event.calendarMs, at - static_cast<qint64>(record.mStartEvent - life) * 1000);
    }
    store.Close();

    // The merged log in the layout of "Save Event Log".
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(BEAMDOCK_CLI_PATH), {QStringLiteral("--dir"), dir.path(), QStringLiteral("--db"),
                                                  FileIn(dir).sqlitePath, QStringLiteral("history"), QStringLiteral("events"),
                                                  serial});
    ASSERT_TRUE(cli.waitForFinished(30000));
    const QList<QByteArray> lines = cli.readAllStandardOutput().split('\n');
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    ASSERT_GE(lines.size(), 19);
    EXPECT_EQ(lines[0], "Product Name,Corvath Beamdock\r");
    EXPECT_EQ(lines[2], "Serial Number,SH00000007\r");
    EXPECT_EQ(lines[10], "Event Date,Event Time,BumpTest,Duration(seconds),Sensor Reading,Alarm\r");
    const QDateTime oldest = QDateTime::fromMSecsSinceEpoch(firstMs - 100'000'000);
    EXPECT_TRUE(lines[11].startsWith(oldest.toString(QStringLiteral("dd/MM/yyyy")).toLatin1()) ||
                lines[11].contains(oldest.toString(QStringLiteral("HH:mm:ss")).toLatin1()))
        << lines[11].toStdString();
    EXPECT_EQ(lines.size(), 11 + 8 + 1);
}

TEST(DueDatesTest, IntervalsTimersLeapDaysAndDaylightSaving)
{
    const QTimeZone berlin("Europe/Berlin");
    auto ms = [&](const char* local) { return QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate).toMSecsSinceEpoch(); };
    auto at = [&](const char* text) {
        return QDateTime(QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).date(),
                         QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).time(), berlin)
            .toMSecsSinceEpoch();
    };
    constexpr std::uint32_t kDay = 86400;
    constexpr std::uint32_t kUnknown = duedates::kUnknownTimer + 1;
    struct Case {
        const char* name;
        qint64 readMs;
        std::uint32_t lastCal, calInterval, lastBump, bumpInterval;
        std::optional<qint64> historyCal;
        qint64 nowMs;
        int days;
        duedates::DueStatus status;
        std::optional<qint64> calDue, bumpDue;
    };
    using duedates::DueStatus;
    const Case cases[] = {
        {"no intervals", at("2026-06-01T10:00:00"), 10, 0, 10, 0, {}, at("2026-06-01T10:00:00"), 7, DueStatus::Ok, {}, {}},
        {"--- timers", at("2026-06-01T10:00:00"), kUnknown, 180 * kDay, kUnknown, 30, {}, at("2026-06-01T10:00:00"), 7,
         DueStatus::Unknown, {}, {}},
        {"over the leap day", ms("2028-02-28T12:00:00Z"), 0, 2 * kDay, 0, 0, {}, ms("2028-02-28T12:00:00Z"), 0,
         DueStatus::Ok, ms("2028-03-01T12:00:00Z"), {}},
        {"overdue", at("2026-06-01T10:00:00"), 100 * kDay, 90 * kDay, 0, 30, {}, at("2026-06-01T10:00:00"), 7,
         DueStatus::Overdue, at("2026-05-22T10:00:00"), at("2026-07-01T10:00:00")},
        {"a later calibration in the history wins", at("2026-06-01T10:00:00"), 100 * kDay, 90 * kDay, 0, 0,
         at("2026-05-22T10:00:00"), at("2026-06-01T10:00:00"), 7, DueStatus::Ok, at("2026-08-20T10:00:00"), {}},
        // The clocks go forward in the night of 29 March: 24 hours from 23:30
        // is 00:30 two calendar days on, which is not within one day.
        {"spring forward", at("2026-03-28T23:30:00"), 0, 0, 0, 1, {}, at("2026-03-28T23:30:00"), 1, DueStatus::Ok, {},
         at("2026-03-30T00:30:00")},
        {"within the window", at("2026-03-28T10:00:00"), 0, 0, 0, 1, {}, at("2026-03-28T10:00:00"), 1, DueStatus::DueSoon,
         {}, at("2026-03-29T11:00:00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const duedates::RDueDates due = duedates::Compute({c.readMs, c.lastCal, c.calInterval, c.lastBump, c.bumpInterval},
                                                          c.historyCal, std::nullopt, c.nowMs, c.days, berlin);
        EXPECT_EQ(due.status, c.status) << duedates::StatusText(due.status, c.days).toStdString();
        EXPECT_EQ(due.calDueMs, c.calDue);
        EXPECT_EQ(due.bumpDueMs, c.bumpDue);
    }
}

TEST(AuditChainTest, VerifyNamesTheFirstChangedRemovedOrInsertedRow)
{
    struct Case {
        const char* name;
        std::vector<const char*> tampering;
        const char* finding;
    };
    const Case cases[] = {
        {"changed", {"UPDATE operations SET status = 1 WHERE seq = 4"}, "row 4 (operation"},
        {"removed", {"DELETE FROM operations WHERE seq = 4"}, "a row before row 5"},
        {"inserted",
         {"UPDATE operations SET seq = seq + 1000 WHERE seq >= 4", "UPDATE operations SET seq = seq - 999 WHERE seq >= 1000",
          "INSERT INTO operations (seq, op_uuid, kind, at_ms, prev_hash, row_hash) VALUES (4, 'x', 'start', 0, 'a', 'b')"},
         "row 4 (operation x, start) was inserted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QString error;
        {
            THistoryStore store;
            ASSERT_TRUE(store.Open(FileIn(dir), error));
            RecordOperations(store, 4, QStringLiteral("SH00000002"));
            ASSERT_EQ(historyqueries::Verify(store, error), std::nullopt);
            for (const char* sql : c.tampering)
                ASSERT_TRUE(QSqlQuery(store.Db()).exec(QString::fromLatin1(sql))) << sql;
        }
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        cli.start(QStringLiteral(BEAMDOCK_CLI_PATH), {QStringLiteral("--dir"), dir.path(), QStringLiteral("--db"),
                                                      FileIn(dir).sqlitePath, QStringLiteral("history"),
                                                      QStringLiteral("verify")});
        ASSERT_TRUE(cli.waitForFinished(30000));
        EXPECT_EQ(cli.exitCode(), 1);
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QString::fromLatin1(c.finding))) << out.toStdString();
        if (std::string(c.name) == "changed") {
            EXPECT_TRUE(out.contains(QStringLiteral("was changed"))) << out.toStdString();
        }
    }
}

TEST(HistoryRecorderTest, AHistoryThatCannotBeWrittenIsToldOnceAndNeverHoldsTheCaller)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RHistoryLocation location;
    location.sqlitePath = dir.filePath(QStringLiteral("not-a-folder/history.sqlite"));
    std::atomic<int> notices{0};
    QString said;
    THistoryRecorder recorder(location, [&](const QString& text) {
        said = text;
        ++notices;
    });
    for (int i = 0; i < 3; ++i) {
        recorder.BeginOperation(QStringLiteral("Read Varnolite Information"));
        recorder.ConfigImageTaken(recordrole::kRead, SampleConfig(QStringLiteral("SH1")));
        recorder.EndOperation(0);
    }
    recorder.WaitIdle();
    EXPECT_EQ(notices.load(), 1);
    EXPECT_TRUE(said.contains(QStringLiteral("could not be kept"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("not-a-folder"))) << said.toStdString();
}
