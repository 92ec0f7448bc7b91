/*
 * Checks the shipped udev rule file without udev or an adapter: each physical line, joined over
 * trailing backslashes, is parsed into KEY{attribute}op"value" terms and checked against which
 * keys may be matched, assigned or need an attribute. The writes test then plays simulated device
 * events through the parsed rules: a rule applies when all its == and != terms hold, and its ATTR
 * assignments are gathered into a sorted "attribute=value" string. Where the installed udevadm has
 * a verify command, the file is also checked by it.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// The udev rule Quillet ships for FTDI adapters. No adapter is plugged in here, so the
// rule is read the way udev reads it: every line parses, and run against the events an
// adapter's port raises, it writes what the README says and nothing else.
namespace {

// KEY{attribute}op"value"
struct Term
{
    // Key is the upper-case name, attribute the text inside braces (empty when there are none), op
    // one of the six operators and value the text between the quotes.
    QString key;
    QString attribute;
    QString op;
    QString value;
};
using Rule = QList<Term>;

// Keys that may only be compared with == or !=.
const QStringList kMatchOnly{"ACTION",     "DEVPATH", "KERNEL",  "KERNELS", "SUBSYSTEM",
                             "SUBSYSTEMS", "DRIVER",  "DRIVERS", "ATTRS",   "TAGS",
                             "TEST",       "PROGRAM", "RESULT",  "CONST"};
// Keys that may be compared or assigned.
const QStringList kMatchOrAssign{"ATTR",    "SYSCTL", "ENV",   "TAG", "NAME",
                                 "SYMLINK", "OWNER",  "GROUP", "MODE"};
const QStringList kAssignOnly{"RUN", "LABEL", "GOTO", "IMPORT", "OPTIONS", "SECLABEL"};
// Keys that are rejected without a {attribute} part.
const QStringList kNeedAttribute{"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "IMPORT", "SECLABEL"};

// One rule line, or why it is not one.
Rule parseLine(const QString& line, QString& error)
{
    // Matches one term at the start of the remaining text; group 5 is the comma after it, or empty
    // at the end of the line.
    static const QRegularExpression term(QStringLiteral(
        R"re(^\s*([A-Z_]+)(?:\{([^{}"]+)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re"));
    Rule rule;
    qsizetype at = 0;
    while (at < line.size()) {
        const auto found = term.match(line.mid(at));
        // Text that is not a term, such as an unquoted value, rejects the whole line.
        if (!found.hasMatch()) {
            error = QStringLiteral("cannot read from \"%1\"").arg(line.mid(at));
            return {};
        }
        rule.append({found.captured(1), found.captured(2), found.captured(3), found.captured(4)});
        at += found.capturedLength(0);
        // No comma means the line ends here; a comma that is the line's last character also ends
        // the loop, with the line accepted.
        if (found.captured(5).isEmpty())
            break;
    }
    // Every term is checked and each failure overwrites error, so the message names the last bad
    // term; error must be empty on entry, because any earlier text would make this rule count as
    // failed.
    for (const Term& t : std::as_const(rule)) {
        const bool match = t.op == QLatin1String("==") || t.op == QLatin1String("!=");
        if (!kMatchOnly.contains(t.key) && !kMatchOrAssign.contains(t.key) &&
            !kAssignOnly.contains(t.key))
            error = QStringLiteral("unknown key %1").arg(t.key);
        else if (match && kAssignOnly.contains(t.key))
            error = QStringLiteral("%1 cannot be matched").arg(t.key);
        else if (!match && kMatchOnly.contains(t.key))
            error = QStringLiteral("%1 cannot be assigned").arg(t.key);
        else if (kNeedAttribute.contains(t.key) && t.attribute.isEmpty())
            error = QStringLiteral("%1 needs {attribute}").arg(t.key);
    }
    // On failure the caller gets an empty rule and must look at error.
    return error.isEmpty() ? rule : Rule{};
}

QList<Rule> readRules(QString& error)
{
    QFile file(QStringLiteral(QUILLET_UDEV_RULE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = file.errorString();
        return {};
    }
    QList<Rule> rules;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QString pending;
    // Physical lines ending in a backslash are gathered into pending and parsed together with the
    // next line.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // A line ending in a backslash goes on on the next.
        if (line.endsWith(QLatin1Char('\\'))) {
            pending += line.chopped(1);
            continue;
        }
        line = pending + line;
        pending.clear();
        // Blank and comment lines are skipped only after joining, so a continued comment is
        // skipped as a whole.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const Rule rule = parseLine(line, error);
        if (!error.isEmpty()) {
            // The reported number is the last physical line of the joined rule, counting from 1.
            error = QStringLiteral("line %1: %2").arg(i + 1).arg(error);
            return {};
        }
        rules.append(rule);
    }
    return rules;
}

// A udev pattern: alternatives separated by |, each a shell glob.
bool matches(const QString& pattern, const QString& value)
{
    // For example "ftdi_sio|ftdi*" is two alternatives, and the value matches if either glob does.
    const QStringList alternatives = pattern.split(QLatin1Char('|'));
    for (const QString& glob : alternatives) {
        // The whole value, as udev matches it.
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob))
                .match(value)
                .hasMatch())
            return true;
    }
    // An empty pattern yields one empty alternative, which matches only an empty value.
    return false;
}

} // namespace

class TestUdevRule : public QObject
{
    Q_OBJECT

private slots:
    void everyLineParses();
    void writes_data();
    void writes();
    void udevadmVerifies();
};

void TestUdevRule::everyLineParses()
{
    QString error;
    const QList<Rule> rules = readRules(error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!rules.isEmpty());
    for (const Rule& rule : rules) {
        for (const Term& t : rule) {
            // The device's owner, group and mode stay as the system has them.
            QVERIFY2(t.key != QLatin1String("OWNER") && t.key != QLatin1String("GROUP") &&
                         t.key != QLatin1String("MODE"),
                     qPrintable(t.key));
        }
    }
}

void TestUdevRule::writes_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("subsystem");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("written"); // "attribute=value ...", sorted

    // The event character: bit 8 enables it, the low 8 bits are the block request's last
    // byte, its checksum: 0x11 + 0xB0 + 0x01 = 0xC2.
    const int eventChar = 0x100 | ((0x11 + 0xB0 + 0x01) & 0xFF);
    const QString ftdi = QStringLiteral("event_char=%1 latency_timer=1").arg(eventChar);

    QTest::newRow("FTDI port appears") << "add"
                                       << "usb-serial"
                                       << "ftdi_sio" << ftdi;
    QTest::newRow("ftdi_sio binds to it") << "bind"
                                          << "usb-serial"
                                          << "ftdi_sio" << ftdi;
    // Rows with an empty expectation need the rule to write nothing for that event.
    QTest::newRow("FTDI port goes") << "remove"
                                    << "usb-serial"
                                    << "ftdi_sio"
                                    << "";
    QTest::newRow("Prolific port") << "add"
                                   << "usb-serial"
                                   << "pl2303"
                                   << "";
    QTest::newRow("CDC ACM interface") << "add"
                                       << "usb"
                                       << "cdc_acm"
                                       << "";
    QTest::newRow("the tty device of an FTDI port") << "add"
                                                    << "tty"
                                                    << ""
                                                    << "";
}

void TestUdevRule::writes()
{
    QFETCH(QString, action);
    QFETCH(QString, subsystem);
    QFETCH(QString, driver);
    QFETCH(QString, written);
    // A simulated event carries only these three keys; a rule that compares any other key fails
    // the test instead of being skipped.
    const QHash<QString, QString> device{
        {QStringLiteral("ACTION"), action},
        {QStringLiteral("SUBSYSTEM"), subsystem},
        {QStringLiteral("DRIVER"), driver},
    };

    QString error;
    const QList<Rule> rules = readRules(error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QMap<QString, QString> attributes;
    for (const Rule& rule : rules) {
        bool applies = true;
        for (const Term& t : rule) {
            if (t.op != QLatin1String("==") && t.op != QLatin1String("!="))
                continue;
            QVERIFY2(device.contains(t.key),
                     qPrintable(QStringLiteral("the test cannot match %1").arg(t.key)));
            // An == term must match and a != term must not; one failing term keeps the rule from
            // applying.
            applies = applies && (matches(t.value, device[t.key]) == (t.op == QLatin1String("==")));
        }
        if (!applies)
            continue;
        for (const Term& t : rule) {
            // Only plain ATTR assignments count; the QMap keeps attributes sorted and a later rule
            // overwrites an earlier value.
            if (t.key == QLatin1String("ATTR") && t.op == QLatin1String("="))
                attributes[t.attribute] = t.value;
        }
    }
    QStringList got;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        got.append(it.key() + QLatin1Char('=') + it.value());
    QCOMPARE(got.join(QLatin1Char(' ')), written);
}

void TestUdevRule::udevadmVerifies()
{
    // "udevadm verify" came with systemd 253; Debian 12 has 252.
    const QString udevadm = QStandardPaths::findExecutable(QStringLiteral("udevadm"));
    if (udevadm.isEmpty())
        QSKIP("no udevadm here; the rule's lines are checked above");
    // Asking for verify's help shows whether this udevadm has the command; a failure or timeout
    // skips the test instead of failing it.
    QProcess probe;
    probe.start(udevadm, {QStringLiteral("verify"), QStringLiteral("--help")});
    if (!probe.waitForFinished(10'000) || probe.exitCode() != 0)
        QSKIP("this udevadm has no verify; the rule's lines are checked above");
    QProcess verify;
    verify.start(udevadm, {QStringLiteral("verify"), QStringLiteral(QUILLET_UDEV_RULE)});
    QVERIFY(verify.waitForFinished(10'000));
    // The failure message is udevadm's own error output.
    QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError().constData());
}

QTEST_GUILESS_MAIN(TestUdevRule)
#include "tst_udevrule.moc"
