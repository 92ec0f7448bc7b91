/*
 * Tests the config module, which keeps settings as one table of key and value slots that is read
 * from and saved to a line-based quillet.ini file. Each test slot gets a fresh temporary folder
 * and empty state from init, wired into config before the file is loaded, so tests never share
 * files or table contents. Tests set up a file with writeFile, reload it with load, drive
 * putconfig, putbool and the getters, then check both the in-memory slots and the bytes on disk.
 * The expectations cover loading and saving: a save writes every slot as one line, is skipped when
 * nothing changes, and leaves the old file in place when it fails. They also cover how lookup
 * stops at an empty key, and how saving treats links, full disks and file permissions.
 */
#include "config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each entry is followed by end, including the last, so {"a","b"} gives "a\nb\n" and an empty list
// gives an empty array.
QByteArray lines(const QList<QByteArray>& content, const QByteArray& end = "\n")
{
    QByteArray text;
    for (const QByteArray& line : content)
        text += line + end;
    return text;
}

// Stores "controlport" as "ttyUSB1" on a disk that fills during the write: no file may grow
// past a few bytes. False when the limit could not be set.
bool storeOnAFullDisk()
{
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 16;
    // Ignoring SIGXFSZ turns a write past the size limit into a failed write instead of a signal
    // that would end the whole test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const bool limited = setrlimit(RLIMIT_FSIZE, &tiny) == 0;
    if (limited)
        config::putconfig(QStringLiteral("controlport"), QStringLiteral("ttyUSB1"));
    // The limit is restored before the handler, so the rest of the test writes files normally.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    return limited;
}

} // namespace

// Each private slot runs after init, with its own temporary folder and a freshly loaded table.
class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void defaultsWithoutFile();
    void firstChangeWritesAllSlots();
    void keysIgnoreLetterCase();
    void unchangedValueIsNotSaved();
    void caseOnlyChangeIsNotStored();
    void emptyValueClaimsPairWithoutSaving();
    void shortFileFillsFirstSlots();
    void longFileIsCutAt256Lines();
    void emptyKeyHidesLaterPairs();
    void getbool_data();
    void getbool();
    void lineEnds_data();
    void lineEnds();
    void unreadableFileStartsEmpty();
    void fullTableIgnoresNewKey();
    void failedSaveKeepsOldFile();
    void valuesKeepTheirBytes();
    void saveNeverWritesThroughALink();
    void garbageFilesLoadAndSave_data();
    void garbageFilesLoadAndSave();
    void failedSaveKeepsALink();
    void savesWhereThePermissionsAllow_data();
    void savesWhereThePermissionsAllow();

private:
    // The path config resolves for the settings file, not one built by the test.
    [[nodiscard]] QString file() const { return config::path(); }
    void writeFile(const QByteArray& content) const;
    [[nodiscard]] QByteArray readFile() const;
    // Reads quillet.ini from m_state.folder again; tests call it after writeFile so the table
    // reflects the new file.
    void load() const { config::initconfig(QStringLiteral("quillet")); }

    // Replaced in every init; the previous temporary folder and its files go with it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The table and flags config reads and writes once wired; tests inspect parray and cfound
    // directly.
    config::State m_state;
};

void TestConfig::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = {};
    // The folder must be set and wired before load, since loading looks for the file in that
    // folder.
    m_state.folder = m_dir->path();
    config::wire(m_state);
    load();
}

void TestConfig::writeFile(const QByteArray& content) const
{
    // Opens for writing, which truncates any earlier content.
    QFile f(m_dir->filePath(QStringLiteral("quillet.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray TestConfig::readFile() const
{
    QFile f(m_dir->filePath(QStringLiteral("quillet.ini")));
    // A missing or unreadable file reads as empty, so comparisons with an earlier read still work.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestConfig::defaultsWithoutFile()
{
    QCOMPARE(m_state.filename, QStringLiteral("quillet.ini"));
    QCOMPARE(file(), m_dir->filePath(QStringLiteral("quillet.ini")));
    QCOMPARE(config::getstring(QStringLiteral("serport1")), QString());
    QCOMPARE(config::getbool(QStringLiteral("showtest")), false);
    QCOMPARE(config::getfont(QStringLiteral("basefont")), QStringLiteral("Tahoma"));
    QVERIFY(!QFile::exists(file())); // reading creates nothing
}

void TestConfig::firstChangeWritesAllSlots()
{
    config::putconfig(QStringLiteral("serport1"), QStringLiteral("ttyUSB0"));
    config::putconfig(QStringLiteral("controlport"), QStringLiteral("ttyUSB0"));
    config::putbool(QStringLiteral("showtest"), true);

    // Three pairs fill six slots, and the 250 empty lines after them make 256 lines in all, so
    // every slot is written even when empty.
    QByteArray expected =
        lines({"serport1", "ttyUSB0", "controlport", "ttyUSB0", "showtest", "true"});
    expected += QByteArray(250, '\n');
    QCOMPARE(readFile(), expected);
    QCOMPARE(readFile().count('\n'), 256);
}

void TestConfig::keysIgnoreLetterCase()
{
    config::putbool(QStringLiteral("showtest"), true);
    QVERIFY(config::getbool(QStringLiteral("Showtest")));
    // findconfig returns the pair index, here 0, and sets cfound when the key is present.
    QCOMPARE(config::findconfig(QStringLiteral("SHOWTEST")), 0);
    QVERIFY(m_state.cfound);

    // the key slot takes the letter case of the latest store
    config::putbool(QStringLiteral("ShowTest"), false);
    // Slot 2k holds the key of pair k and slot 2k+1 its value.
    QCOMPARE(m_state.parray[0], QByteArray("ShowTest"));
    // For an absent key findconfig returns the first free pair, here 1, and clears cfound.
    QCOMPARE(config::findconfig(QStringLiteral("absent")), 1);
    QVERIFY(!m_state.cfound);
}

void TestConfig::unchangedValueIsNotSaved()
{
    config::putconfig(QStringLiteral("controlport"), QStringLiteral("ttyUSB0"));
    // With the file removed, any save would create it again, so its absence proves nothing was
    // saved.
    QVERIFY(QFile::remove(file()));

    config::putconfig(QStringLiteral("controlport"), QStringLiteral("ttyUSB0"));
    QVERIFY(!QFile::exists(file()));
}

void TestConfig::caseOnlyChangeIsNotStored()
{
    config::putconfig(QStringLiteral("serport1"), QStringLiteral("ttyusb0"));
    QVERIFY(QFile::remove(file()));

    // Values are compared ignoring letter case, so the stored lowercase value stays and no save
    // happens.
    config::putconfig(QStringLiteral("serport1"), QStringLiteral("TTYUSB0"));
    QCOMPARE(config::getstring(QStringLiteral("serport1")), QStringLiteral("ttyusb0"));
    QVERIFY(!QFile::exists(file()));
}

void TestConfig::emptyValueClaimsPairWithoutSaving()
{
    // An empty value reserves pair 0 in memory but writes no file.
    config::putconfig(QStringLiteral("basefont"), QString());
    QVERIFY(!QFile::exists(file()));
    QCOMPARE(config::findconfig(QStringLiteral("basefont")), 0);
    QVERIFY(m_state.cfound);

    config::putconfig(QStringLiteral("showtest"), QStringLiteral("true"));
    // The next save writes the reserved pair with an empty value line before the new pair.
    QVERIFY(readFile().startsWith(lines({"basefont", "", "showtest", "true"})));
}

void TestConfig::shortFileFillsFirstSlots()
{
    // Three lines fill pair 0 and the key of pair 1, so basefont is found with an empty value and
    // getfont falls back to its default.
    writeFile(lines({"serport1", "ttyS0", "basefont"}));
    load();

    QCOMPARE(config::getstring(QStringLiteral("serport1")), QStringLiteral("ttyS0"));
    QCOMPARE(config::findconfig(QStringLiteral("basefont")), 1);
    QVERIFY(m_state.cfound);
    QCOMPARE(config::getfont(QStringLiteral("basefont")), QStringLiteral("Tahoma"));
    QCOMPARE(m_state.parray[3], QByteArray());
}

void TestConfig::longFileIsCutAt256Lines()
{
    QList<QByteArray> content;
    for (int i = 0; i < 300; ++i)
        content.append("line" + QByteArray::number(i));
    writeFile(lines(content));
    load();
    QCOMPARE(m_state.parray[255], QByteArray("line255"));

    config::putconfig(QStringLiteral("line0"), QStringLiteral("changed"));
    const QByteArray saved = readFile();
    QCOMPARE(saved.count('\n'), 256);
    // The save writes only the 256 kept slots.
    QVERIFY(saved.endsWith("line254\nline255\n"));
    QVERIFY(!saved.contains("line256"));
}

void TestConfig::emptyKeyHidesLaterPairs()
{
    // The empty key in pair 1 ends the search, so showtest in pair 2 is not found and controlport
    // takes pair 1.
    writeFile(lines({"serport1", "ttyS0", "", "", "showtest", "true"}));
    load();

    QVERIFY(!config::getbool(QStringLiteral("showtest")));
    config::putconfig(QStringLiteral("controlport"), QStringLiteral("ttyS0"));

    QByteArray expected = lines({"serport1", "ttyS0", "controlport", "ttyS0", "showtest", "true"});
    expected += QByteArray(250, '\n');
    // Saving keeps the hidden showtest pair on disk in pair 2.
    QCOMPARE(readFile(), expected);
}

void TestConfig::getbool_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("value");

    // Only "true" in any letter case counts as true; nothing is trimmed, and 1 or yes are false.
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("capitals") << QByteArray("TRUE") << true;
    QTest::newRow("capital first") << QByteArray("True") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("yes") << QByteArray("yes") << false;
    QTest::newRow("one") << QByteArray("1") << false;
    QTest::newRow("padded") << QByteArray(" true") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestConfig::getbool()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, value);
    writeFile(lines({"showtest", stored}));
    load();
    QCOMPARE(config::getbool(QStringLiteral("Showtest")), value);
}

void TestConfig::lineEnds_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CRLF") << QByteArray("\r\n");
    // A lone CR also ends a line, and CRLF counts as a single line end, not as two.
    QTest::newRow("CR") << QByteArray("\r");
}

void TestConfig::lineEnds()
{
    QFETCH(QByteArray, end);
    writeFile(lines({"serport1", "ttyS0", "", "", "basefont", "Courier"}, end));
    load();

    QCOMPARE(m_state.parray[0], QByteArray("serport1"));
    QCOMPARE(m_state.parray[1], QByteArray("ttyS0"));
    // Each blank line becomes one empty slot; an extra slot from CRLF would shift basefont out of
    // slot 4.
    QCOMPARE(m_state.parray[2], QByteArray());
    QCOMPARE(m_state.parray[3], QByteArray());
    QCOMPARE(m_state.parray[4], QByteArray("basefont"));
    QCOMPARE(m_state.parray[5], QByteArray("Courier"));
    QCOMPARE(m_state.parray[6], QByteArray());
}

void TestConfig::unreadableFileStartsEmpty()
{
    // A folder named like the settings file cannot be read as a file, so loading starts with an
    // empty table.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("quillet.ini")));
    load();
    QCOMPARE(config::getstring(QStringLiteral("serport1")), QString());
    config::putbool(QStringLiteral("showtest"), true); // cannot be saved; runs on in memory
    QVERIFY(config::getbool(QStringLiteral("showtest")));
}

void TestConfig::fullTableIgnoresNewKey()
{
    QList<QByteArray> content;
    // Every pair holds a nonempty key, so no free pair remains and findconfig returns -1.
    for (int k = 0; k < config::kPairs; ++k)
        content << "key" + QByteArray::number(k) << "value";
    writeFile(lines(content));
    load();
    const QByteArray before = readFile();

    QCOMPARE(config::findconfig(QStringLiteral("newkey")), -1);
    QVERIFY(!m_state.cfound);
    // A new key in a full table is dropped: it is not stored in memory and the file is left
    // unchanged.
    config::putconfig(QStringLiteral("newkey"), QStringLiteral("value"));
    QCOMPARE(config::getstring(QStringLiteral("newkey")), QString());
    QCOMPARE(readFile(), before);
    QCOMPARE(config::getstring(QStringLiteral("key127")), QStringLiteral("value"));
}

void TestConfig::failedSaveKeepsOldFile()
{
    config::putconfig(QStringLiteral("controlport"), QStringLiteral("ttyUSB0"));
    const QByteArray before = readFile();

    QVERIFY(storeOnAFullDisk());

    QCOMPARE(readFile(), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("quillet.ini")}); // no temporary file left behind
    // The in-memory value changes even though the save failed.
    QCOMPARE(config::getstring(QStringLiteral("controlport")), QStringLiteral("ttyUSB1"));

    // the next changing store writes everything the table holds
    config::putbool(QStringLiteral("showtest"), true);
    // The next changing store rewrites the whole table, including the value whose save failed.
    QVERIFY(readFile().startsWith(lines({"controlport", "ttyUSB1", "showtest", "true"})));
}

void TestConfig::valuesKeepTheirBytes()
{
    // A value with non-ASCII bytes and a tab, and a raw value that is not valid UTF-8.
    const QByteArray odd("Schriftart \xc3\xa9\tx");
    writeFile(lines({"basefont", odd, "raw", "\xff\xfe"}));
    load();
    QCOMPARE(config::getfont(QStringLiteral("basefont")), QString::fromUtf8(odd));

    // controlport takes pair 2; the newline in its value is saved as a space, so it cannot split a
    // slot.
    config::putconfig(QStringLiteral("controlport"), QStringLiteral("a\nb"));
    load();
    // After the reload the other values come back byte for byte.
    QCOMPARE(m_state.parray[1], odd);
    QCOMPARE(m_state.parray[3], QByteArray("\xff\xfe"));
    QCOMPARE(config::getstring(QStringLiteral("controlport")), QStringLiteral("a b"));
}

void TestConfig::saveNeverWritesThroughALink()
{
    const QString elsewhere = m_dir->filePath(QStringLiteral("precious.txt"));
    QFile other(elsewhere);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not the settings\n");
    other.close();
    // The settings file is made a link to another file before loading.
    QVERIFY(QFile::link(elsewhere, file()));
    load();

    config::putbool(QStringLiteral("showtest"), true);

    QFile check(elsewhere);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("not the settings\n"));
    // The save replaced the link with a file of its own and left the target untouched.
    QVERIFY(!QFileInfo(file()).isSymLink());
    // The target's one line loaded as the key of pair 0 with an empty value, so showtest went into
    // pair 1.
    QVERIFY(readFile().startsWith("not the settings\n\nshowtest\ntrue\n")); // loaded via the link
}

void TestConfig::garbageFilesLoadAndSave_data()
{
    QTest::addColumn<QByteArray>("content");

    QByteArray binary;
    // 64 KiB of varying, repeatable bytes.
    for (int i = 0; i < 64 * 1024; ++i)
        binary.append(static_cast<char>((i * 7919) >> 3));
    QTest::newRow("binary garbage") << binary;
    // The explicit length keeps the embedded NUL bytes, which would otherwise end the literal
    // early.
    QTest::newRow("NUL bytes") << QByteArray("show\0test\ntr\0ue\n\0\0\0\n", 18);
    QTest::newRow("a 1 MB line") << QByteArray(1024 * 1024, 'x') + "\nvalue\n";
    // 100 MB of newlines: only 256 empty slots are kept.
    QTest::newRow("100 MB") << QByteArray(100 * 1024 * 1024, '\n');
}

void TestConfig::garbageFilesLoadAndSave()
{
    QFETCH(QByteArray, content);
    writeFile(content);
    load();
    // A copy of the slots as loaded, before any store.
    std::array<QByteArray, config::kSlots> loaded = m_state.parray;

    config::putconfig(QStringLiteral("quilletcheck"), QStringLiteral("yes"));
    load();
    const int k = config::findconfig(QStringLiteral("quilletcheck"));
    // When the table was full, findconfig returns -1 and the new key is dropped, so loaded is
    // expected unchanged.
    if (k >= 0 && m_state.cfound) {
        // the new pair went into the first free pair; every other slot is as loaded
        loaded[static_cast<std::size_t>(2 * k)] = "quilletcheck";
        loaded[static_cast<std::size_t>(2 * k + 1)] = "yes";
    }
    QCOMPARE(m_state.parray, loaded);
    // Whatever was loaded, a save writes exactly 256 line ends.
    QCOMPARE(readFile().count('\n'), 256);
}

void TestConfig::failedSaveKeepsALink()
{
    const QString elsewhere = m_dir->filePath(QStringLiteral("shared.ini"));
    QFile other(elsewhere);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(lines({"serport0", "ttyUSB0", "showtest", "true"}));
    other.close();
    QVERIFY(QFile::link(elsewhere, file()));
    load();

    QVERIFY(storeOnAFullDisk());

    // The failed save leaves the link pointing to the same target, and the target's content is
    // unchanged.
    QCOMPARE(QFileInfo(file()).symLinkTarget(), elsewhere);
    QCOMPARE(readFile(), lines({"serport0", "ttyUSB0", "showtest", "true"}));
    // No temporary file is left beside the link and its target.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("quillet.ini"), QStringLiteral("shared.ini")}));

    // The next save that completes replaces the link by a file of its own.
    config::putbool(QStringLiteral("showtest"), false);
    QVERIFY(!QFileInfo(file()).isSymLink());
    // The showtest value changed in pair 1, and controlport from the failed store was still held
    // in memory and now lands in pair 2.
    QVERIFY(readFile().startsWith(
        lines({"serport0", "ttyUSB0", "showtest", "false", "controlport", "ttyUSB1"})));
}

void TestConfig::savesWhereThePermissionsAllow_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<bool>("saved");

    // An administrator's install that gives the operator quillet.ini alone: written in place.
    QTest::newRow("read-only folder, writable file") << false << true << true;
    // A writable folder is not enough when the file itself is read-only: the file is kept as it
    // was.
    QTest::newRow("writable folder, read-only file") << true << false << false;
    QTest::newRow("read-only folder and file") << false << false << false;
}

// The operator is an ordinary user: root may write any file, so a root test tries the save
// as the user nobody.
void TestConfig::savesWhereThePermissionsAllow()
{
    QFETCH(bool, folderWritable);
    QFETCH(bool, fileWritable);
    QFETCH(bool, saved);
    constexpr uid_t kNobody = 65534;
    const bool root = geteuid() == 0;
    // This first save runs with full permissions and creates the 256-line file that later checks
    // compare against.
    config::putconfig(QStringLiteral("controlport"), QStringLiteral("ttyUSB0"));
    const QByteArray before = readFile();
    const QByteArray folder = QFile::encodeName(m_dir->path());
    const QByteArray ini = QFile::encodeName(file());
    // nobody must own the folder and file so that the modes set below apply to it as owner.
    if (root)
        QVERIFY(::chown(folder.constData(), kNobody, kNobody) == 0 &&
                ::chown(ini.constData(), kNobody, kNobody) == 0);
    QCOMPARE(::chmod(ini.constData(), fileWritable ? 0644 : 0444), 0);
    QCOMPARE(::chmod(folder.constData(), folderWritable ? 0755 : 0555), 0);

    const auto save = [] {
        config::putconfig(QStringLiteral("controlport"), QStringLiteral("ttyUSB1"));
    };
    if (root) {
        // Only the child drops its privileges; the parent stays root so it can restore the folder
        // mode and remove the temporary folder.
        const pid_t child = ::fork();
        if (child == 0) {
            // Groups and group id are dropped before the user id, since they can no longer be
            // changed afterwards; exit code 2 makes the parent's status check fail.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(2);
            save();
            ::_exit(0);
        }
        int status = -1;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // The exit status only shows the child ran as nobody; whether the save happened is checked
        // through the file.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        save();
    }
    ::chmod(folder.constData(), 0755);

    // The folder is made writable again first, so the temporary folder can be removed after the
    // checks.
    if (saved)
        QVERIFY(readFile().startsWith(lines({"controlport", "ttyUSB1"})));
    else
        QCOMPARE(readFile(), before);
    // Saved or not, the file holds a full 256-line table.
    QCOMPARE(readFile().count('\n'), 256);
    // No temporary file is left in the folder after either outcome.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("quillet.ini")});
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
