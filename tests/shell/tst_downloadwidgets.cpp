// The downloads list's key removal and the middle-eliding file name label.
#include "shell/edittableview.h"
#include "shell/squeezelabel.h"
#include "tests/support/test_env.h"
#include "tests/support/widget_suite.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTest>

namespace {

// Checks two widgets of the downloads list through their public calls and real key events. The
// table tests fill a small model, hand it to a view, then press a key or call a removal method and
// read both the model and the selection back. The label tests give a name to a label of fixed
// width and compare the stored text with the text on display. Tables of data rows drive the tests
// that have several cases.
QStandardItemModel *three_rows(QObject *parent)
{
    auto *model = new QStandardItemModel(0, 2, parent);
    // The parent owns the model and appendRow() takes the items, so callers free nothing.
    for (const char *name : {"a", "b", "c"})
        model->appendRow(
            {new QStandardItem(QString::fromLatin1(name)), new QStandardItem(QStringLiteral("x"))});
    return model;
}

QStringList first_column(const QAbstractItemModel *model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    return names;
}

} // namespace

class DownloadWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    // After a removal the selection keeps its row number if that row still exists, else it moves
    // to the new last row: deleting row 0 selects "b", which slid up to 0, while deleting row 2
    // falls back to row 1, again "b".
    void removalKeysDeleteCurrentRowAndSelectNeighbour_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("currentRow");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("selected");
        QTest::newRow("delete last") << int(Qt::Key_Delete) << 2 << QStringList{"a", "b"} << "b";
        QTest::newRow("delete first") << int(Qt::Key_Delete) << 0 << QStringList{"b", "c"} << "b";
        QTest::newRow("backspace middle")
            << int(Qt::Key_Backspace) << 1 << QStringList{"a", "c"} << "c";
    }

    void removalKeysDeleteCurrentRowAndSelectNeighbour()
    {
        QFETCH(int, key);
        QFETCH(int, currentRow);
        QFETCH(QStringList, remaining);
        QFETCH(QString, selected);

        EditTableView view(nullptr);
        auto *model = three_rows(&view);
        view.setModel(model);
        view.setCurrentIndex(model->index(currentRow, 0));
        QTest::keyClick(&view, Qt::Key(key));

        QCOMPARE(first_column(model), remaining);
        const QModelIndexList rows = view.selectionModel()->selectedRows();
        // Checked before first() is called, which needs a list that is not empty.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().data().toString(), selected);
    }

    void otherKeysActAsInAPlainTable()
    {
        EditTableView view(nullptr);
        auto *model = three_rows(&view);
        view.setModel(model);
        view.setCurrentIndex(model->index(0, 0));
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(view.currentIndex().row(), 1);
    }

    void removalWithoutModelDoesNothing()
    {
        // With no model set, model() and selectionModel() are both null, so each removal path has
        // to cope with that.
        EditTableView view(nullptr);
        view.removeOne();
        view.removeAll();
        QTest::keyClick(&view, Qt::Key_Delete); // reaches the base handling, no crash
        QVERIFY(!view.model());
    }

    void removeAllEmptiesTheList()
    {
        EditTableView view(nullptr);
        auto *model = three_rows(&view);
        view.setModel(model);
        view.removeAll();
        QCOMPARE(model->rowCount(), 0);
    }

    void keepsItsClassNamesForStyleSheets()
    {
        // Style sheet type selectors match the meta-object's class name. Renaming a class or
        // moving it into a namespace would change that name and silently drop its rules.
        QCOMPARE(QString::fromLatin1(EditTableView::staticMetaObject.className()),
                 QStringLiteral("EditTableView"));
        QCOMPARE(QString::fromLatin1(SqueezeLabel::staticMetaObject.className()),
                 QStringLiteral("SqueezeLabel"));
    }

    void squeezeLabelElidesOnlyWhenTooWide_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("elided");
        QTest::newRow("fits") << QStringLiteral("cam1.mp4") << false;
        QTest::newRow("too wide")
            << QStringLiteral("export_camera_entree_principale_2026_12_21_0455_0555_final.mp4")
            << true;
    }

    void squeezeLabelElidesOnlyWhenTooWide()
    {
        QFETCH(QString, name);
        QFETCH(bool, elided);

        SqueezeLabel label(nullptr);
        label.setText(name);
        label.resize(120, 20);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        // Paints at once, so the label has been drawn at its final width before its displayed text
        // is read.
        label.repaint();

        QCOMPARE(label.text(), name);
        const QString shown = label.displayed_text();
        if (!elided) {
            QCOMPARE(shown, name);
            return;
        }
        QVERIFY(shown != name);
        const int ellipsis = shown.indexOf(QChar(0x2026));
        // indexOf() gives -1 when there is no ellipsis, so this rejects a missing one as well as
        // one at either end. For "export…final.mp4" the index is 6, the head is "export" and the
        // tail, from 7, is "final.mp4".
        QVERIFY(ellipsis > 0 && ellipsis < shown.size() - 1);
        QVERIFY(name.startsWith(shown.left(ellipsis)));
        QVERIFY(name.endsWith(shown.mid(ellipsis + 1)));
        QVERIFY(QFontMetrics(label.font()).horizontalAdvance(shown) <= label.width());
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<DownloadWidgetsTest>(argc, argv);
}

#include "tst_downloadwidgets.moc"
