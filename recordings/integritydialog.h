#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// Shows one integrity check of a day folder: its progress, its verdict, and a button that
// stops it while it runs and closes the dialog otherwise. The owner connects the check's seven
// signals to the slots of the same meaning. Deletes itself when closed.
class IntegrityDialog : public QDialog
{
    Q_OBJECT

public:
    IntegrityDialog(const QString &folder_text, const QString &day_text,
                    QWidget *parent = nullptr);

    // The style set for a window colour: the light one above lightness 127.
    static QString style_sheet_for(bool light);

    QProgressBar *progress_bar() const { return m_bar; }
    QPushButton *button() const { return m_button; }
    QLabel *status_label() const { return m_status; }
    // The message texts, in order.
    QStringList messages() const;

public slots:
    void is_hash_file_found(bool ok);
    void get_file_count(int count);
    void is_file_count_check(bool ok);
    void start_check();
    void end_check(bool valid);
    void begin_check_file(QString file);
    void end_check_file(QString file, bool ok);
    void handle_close_or_stop();
    void reject() override;

signals:
    void user_stopped();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *add_message(const QString &text, const QString &style = QString());

    QString m_folder_text;
    QString m_day_text;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_button = nullptr;
    QWidget *m_message_box = nullptr;
    QVBoxLayout *m_messages = nullptr;
    QLabel *m_status = nullptr;
    qint32 m_total = 0;
    qint32 m_done = 0;
    bool m_stopped = false;
    bool m_running = false; // from start_check to end_check: Escape and close are ignored
};
