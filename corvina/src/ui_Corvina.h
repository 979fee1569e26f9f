// The main window's form: every widget and layout of the window, named by its
// object name, built and labelled the way a uic form class does.
#pragma once

#include <QtCharts/QChartView>
#include <QtCore/QCoreApplication>
#include <QtGui/QIcon>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "QCommodityListWidget.h"
#include "QMyChartView.h"

// Only a pointer to the session passes through setupUi, so a declaration is enough.
class Halvern;

// Holds raw pointers to every widget and layout that setupUi creates. None is deleted here: each
// ends up in the Qt parent chain under the window's central widget, or is reparented by a stacked
// widget or layout.
class Ui_CorvinaClass {
 public:
  // The root of the form, handed to the main window through setCentralWidget at the end of
  // setupUi.
  QWidget* centralWidget;
  QGridLayout* gridLayout;
  // Holds the detail page at index 0 and the list page at index 1, in the order they are added;
  // setupUi shows index 0.
  QStackedWidget* stackedWidget_content;
  // Page 0: the detail page.
  QWidget* widget_detail;
  QGridLayout* gridLayout_detail;
  QFrame* frame_detail;
  QVBoxLayout* verticalLayout_detail;
  QFrame* frame_tool;
  QHBoxLayout* horizontalLayout_tool;
  // The tool bar's back button: its image comes from the style sheet, and its text is set empty.
  QPushButton* pushButton;
  QFrame* frame_2;
  QFrame* frame_lr;
  QHBoxLayout* horizontalLayout_lr;
  QFrame* frame_timesharing;
  QVBoxLayout* verticalLayout_timesharing;
  QFrame* frame_tab;
  QHBoxLayout* horizontalLayout_tab;
  QFrame* frame_left_space;
  QFrame* frame_tab_content;
  QHBoxLayout* horizontalLayout_tab_content;
  // The six tab buttons, labelled in the same order as the six pages of stackedWidget are added.
  QRadioButton* radioButton;
  QRadioButton* radioButton_2;
  QRadioButton* radioButton_3;
  QRadioButton* radioButton_4;
  QRadioButton* radioButton_5;
  QRadioButton* radioButton_6;
  QFrame* frame_right_space;
  // Six chart pages in the order they are added: time-sharing, 1, 5, 15 and 30 minutes, then day.
  QStackedWidget* stackedWidget;
  QWidget* page_timesharing;
  QGridLayout* gridLayout_timesharing;
  // The only price view of type QMyChartView; the other five price views are plain QChartView.
  QMyChartView* chart_timesharing;
  // The volume view under the time-sharing price view; widget_2 to widget_6 play the same role on
  // the later pages.
  QtCharts::QChartView* widget;
  QWidget* page_1min;
  QGridLayout* gridLayout_1min;
  QtCharts::QChartView* chart_1min;
  QtCharts::QChartView* widget_2;
  QWidget* page_5min;
  QGridLayout* gridLayout_5min;
  QtCharts::QChartView* chart_5min;
  QtCharts::QChartView* widget_3;
  QWidget* page_15min;
  QGridLayout* gridLayout_15min;
  QtCharts::QChartView* chart_15min;
  QtCharts::QChartView* widget_4;
  QWidget* page_30min;
  QGridLayout* gridLayout_30min;
  QtCharts::QChartView* chart_30;
  QtCharts::QChartView* widget_5;
  QWidget* page_1day;
  QGridLayout* gridLayout_1day;
  QtCharts::QChartView* chart_1day;
  QtCharts::QChartView* widget_6;
  QFrame* frame_quote_detail;
  QVBoxLayout* verticalLayout_quote_detail;
  QFrame* frame_contract;
  QHBoxLayout* horizontalLayout_contract;
  // The contract label at the top of the detail pane.
  QLabel* lb_contarct;
  QFrame* frame_base;
  QGridLayout* gridLayout_base;
  QLabel* lb_last_price;
  QLabel* lb_change;
  QFrame* frame_value;
  QGridLayout* gridLayout_value;
  // Each caption label (label, label_3, ... label_13) sits directly left of the lb_quote_* value
  // that follows it in this list.
  QLabel* label;
  QLabel* lb_quote_last_volume;
  QLabel* label_3;
  QLabel* lb_quote_volume;
  QLabel* label_5;
  QLabel* lb_quote_pos;
  QLabel* label_7;
  QLabel* lb_quote_open;
  QLabel* label_9;
  QLabel* lb_quote_high;
  QLabel* label_11;
  QLabel* lb_quote_low;
  QLabel* label_13;
  QLabel* lb_quote_pre_settle;
  QFrame* frame_title;
  QHBoxLayout* horizontalLayout_title;
  QLabel* label_14;
  QFrame* frame_askbid;
  QGridLayout* gridLayout_askbid;
  // The caption of the top row of the order book, the fifth ask level.
  QLabel* lb_ask;
  QLabel* lb_ask_price5;
  QLabel* lb_ask_volume5;
  QLabel* label_20;
  QLabel* lb_ask_price4;
  QLabel* lb_ask_volume4;
  QLabel* label_22;
  QLabel* lb_ask_price3;
  QLabel* lb_ask_volume3;
  QLabel* label_28;
  QLabel* lb_ask_price2;
  QLabel* lb_ask_volume2;
  QLabel* label_25;
  QLabel* lb_ask_price1;
  QLabel* lb_ask_volume1;
  QLabel* label_31;
  QLabel* lb_bid_price1;
  QLabel* lb_bid_volume1;
  QLabel* label_34;
  QLabel* lb_bid_price2;
  QLabel* lb_bid_volume2;
  QLabel* label_37;
  QLabel* lb_bid_price3;
  QLabel* lb_bid_volume3;
  QLabel* label_40;
  QLabel* lb_bid_price4;
  QLabel* lb_bid_volume4;
  QLabel* label_43;
  QLabel* lb_bid_price5;
  QLabel* lb_bid_volume5;
  QFrame* frame_space;
  // Page 1: the quote list.
  QWidget* widget_list;
  QGridLayout* gridLayout_list_page;
  QFrame* frame_list;
  QGridLayout* gridLayout_list;
  QCommodityListWidget* commodity_list;
  // Spans both rows of the list grid, beside the list and the horizontal bar.
  QScrollBar* verticalScrollBar;
  QScrollBar* horizontalScrollBar;

  // `session` feeds the quote list's rows (null: the program's session).
  void setupUi(QMainWindow* CorvinaClass, Halvern* session = nullptr) {
    // An object name that the window already has is kept.
    if (CorvinaClass->objectName().isEmpty()) CorvinaClass->setObjectName(QStringLiteral("CorvinaClass"));
    // The initial size only: RunCorvina maximizes the window right after building it.
    CorvinaClass->resize(1117, 695);
    QIcon icon;
    icon.addFile(QStringLiteral(":/Corvina/rc/icon.ico"), QSize(), QIcon::Normal, QIcon::Off);
    CorvinaClass->setWindowIcon(icon);
    CorvinaClass->setStyleSheet(QString());

    centralWidget = new QWidget(CorvinaClass);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    // A dark background for the whole form; frames with their own style sheets below override it.
    centralWidget->setStyleSheet(QStringLiteral("background-color: rgb(36, 38, 51);"));
    gridLayout = new QGridLayout(centralWidget);
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(11, 11, 11, 11);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    stackedWidget_content = new QStackedWidget(centralWidget);
    stackedWidget_content->setObjectName(QStringLiteral("stackedWidget_content"));

    // ---- detail page ----
    widget_detail = new QWidget();
    widget_detail->setObjectName(QStringLiteral("widget_detail"));
    // Installs a zero-spacing grid on the detail page; the page itself has no parent until it is
    // added to stackedWidget_content.
    gridLayout_detail = Grid(widget_detail, "gridLayout_detail");
    frame_detail = Frame(widget_detail, "frame_detail");
    verticalLayout_detail = VBox(frame_detail, "verticalLayout_detail");

    frame_tool = Frame(frame_detail, "frame_tool");
    frame_tool->setMinimumSize(QSize(0, 35));
    // The tool bar is held at exactly 35 pixels high.
    frame_tool->setMaximumSize(QSize(1099, 35));
    horizontalLayout_tool = HBox(frame_tool, "horizontalLayout_tool");
    pushButton = new QPushButton(frame_tool);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setMinimumSize(QSize(35, 32));
    pushButton->setMaximumSize(QSize(35, 3215));
    pushButton->setStyleSheet(QStringLiteral("background-image: url(:/Corvina/rc/back.png);"));
    pushButton->setIconSize(QSize(32, 32));
    horizontalLayout_tool->addWidget(pushButton);
    frame_2 = Frame(frame_tool, "frame_2");
    horizontalLayout_tool->addWidget(frame_2);
    verticalLayout_detail->addWidget(frame_tool);

    frame_lr = Frame(frame_detail, "frame_lr");
    horizontalLayout_lr = HBox(frame_lr, "horizontalLayout_lr");
    frame_timesharing = Frame(frame_lr, "frame_timesharing");
    frame_timesharing->setStyleSheet(QStringLiteral("background-color: rgb(45, 48, 64);"));
    verticalLayout_timesharing = VBox(frame_timesharing, "verticalLayout_timesharing");
    // VBox zeroed spacing and margins; this layout alone gets 6 and 11 back afterwards.
    verticalLayout_timesharing->setSpacing(6);
    verticalLayout_timesharing->setContentsMargins(11, 11, 11, 11);

    frame_tab = Frame(frame_timesharing, "frame_tab");
    frame_tab->setMinimumSize(QSize(0, 30));
    frame_tab->setMaximumSize(QSize(16777215, 30));
    horizontalLayout_tab = HBox(frame_tab, "horizontalLayout_tab");
    horizontalLayout_tab->setSpacing(6);
    frame_left_space = Frame(frame_tab, "frame_left_space");
    horizontalLayout_tab->addWidget(frame_left_space);
    frame_tab_content = Frame(frame_tab, "frame_tab_content");
    // The tab strip is fixed at 350 pixels wide, centred between the left and right spacer frames.
    frame_tab_content->setMinimumSize(QSize(350, 0));
    frame_tab_content->setMaximumSize(QSize(350, 16777215));
    horizontalLayout_tab_content = HBox(frame_tab_content, "horizontalLayout_tab_content");
    // Addresses of the six members, so that one loop creates, names, styles and lays out every
    // tab. Both arrays must stay in the same order, or names and buttons mismatch.
    QRadioButton** tabs[] = {&radioButton,   &radioButton_2, &radioButton_3,
                             &radioButton_4, &radioButton_5, &radioButton_6};
    const char* tabNames[] = {"radioButton",   "radioButton_2", "radioButton_3",
                              "radioButton_4", "radioButton_5", "radioButton_6"};
    // The bound 6 must match the length of both arrays.
    for (int i = 0; i < 6; ++i) {
      *tabs[i] = new QRadioButton(frame_tab_content);
      (*tabs[i])->setObjectName(QString::fromLatin1(tabNames[i]));
      (*tabs[i])->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255);"));
      horizontalLayout_tab_content->addWidget(*tabs[i]);
    }
    horizontalLayout_tab->addWidget(frame_tab_content);
    frame_right_space = Frame(frame_tab, "frame_right_space");
    horizontalLayout_tab->addWidget(frame_right_space);
    verticalLayout_timesharing->addWidget(frame_tab);

    stackedWidget = new QStackedWidget(frame_timesharing);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    // Created ahead of ChartPage, because ChartPage takes the price view by value. The other price
    // views are created and assigned to their members inside the argument list.
    chart_timesharing = new QMyChartView();
    // Each ChartPage call appends a page, so the order of these calls fixes the page indices.
    ChartPage("page_timesharing", "gridLayout_timesharing", page_timesharing, gridLayout_timesharing,
              chart_timesharing, "chart_timesharing", widget, "widget");
    ChartPage("page_1min", "gridLayout_1min", page_1min, gridLayout_1min,
              chart_1min = new QtCharts::QChartView(), "chart_1min", widget_2, "widget_2");
    ChartPage("page_5min", "gridLayout_5min", page_5min, gridLayout_5min,
              chart_5min = new QtCharts::QChartView(), "chart_5min", widget_3, "widget_3");
    ChartPage("page_15min", "gridLayout_15min", page_15min, gridLayout_15min,
              chart_15min = new QtCharts::QChartView(), "chart_15min", widget_4, "widget_4");
    ChartPage("page_30min", "gridLayout_30min", page_30min, gridLayout_30min,
              chart_30 = new QtCharts::QChartView(), "chart_30", widget_5, "widget_5");
    ChartPage("page_1day", "gridLayout_1day", page_1day, gridLayout_1day,
              chart_1day = new QtCharts::QChartView(), "chart_1day", widget_6, "widget_6");
    verticalLayout_timesharing->addWidget(stackedWidget);
    horizontalLayout_lr->addWidget(frame_timesharing);

    // The detail pane.
    frame_quote_detail = Frame(frame_lr, "frame_quote_detail");
    frame_quote_detail->setMinimumSize(QSize(350, 0));
    frame_quote_detail->setMaximumSize(QSize(350, 16777215));
    verticalLayout_quote_detail = VBox(frame_quote_detail, "verticalLayout_quote_detail");

    // Row appends the frame to verticalLayout_quote_detail. That layout must already exist, and
    // the pane's rows stack in the order of these calls.
    frame_contract = Row(frame_quote_detail, "frame_contract", 40, "background-color: rgb(45, 48, 64);");
    horizontalLayout_contract = HBox(frame_contract, "horizontalLayout_contract");
    lb_contarct = Label(frame_contract, "lb_contarct", "color: rgb(255, 255, 255);\nfont: 14pt \"黑体\";");
    lb_contarct->setMinimumSize(QSize(0, 40));
    lb_contarct->setMaximumSize(QSize(16777215, 40));
    horizontalLayout_contract->addWidget(lb_contarct);

    frame_base = Row(frame_quote_detail, "frame_base", 40, "background-color: rgb(41, 44, 59);");
    gridLayout_base = Grid(frame_base, "gridLayout_base");
    lb_last_price = Label(frame_base, "lb_last_price", "color: rgb(255, 0, 0);\nfont: 18pt \"黑体\";");
    gridLayout_base->addWidget(lb_last_price, 0, 0);
    lb_change = Label(frame_base, "lb_change", "color: rgb(255, 0, 0);\nfont: 12pt \"黑体\";");
    gridLayout_base->addWidget(lb_change, 0, 1);

    // A null style leaves the value frame with the background it inherits.
    frame_value = Row(frame_quote_detail, "frame_value", 120, nullptr);
    gridLayout_value = Grid(frame_value, "gridLayout_value");
    // Style sheets shared by the value grid: grey captions, then red, green and white values.
    const char* caption = "color: rgb(163, 170, 204);\nfont: 12pt \"黑体\";";
    const char* red = "color: rgb(255, 0, 0);\nfont: 10pt \"宋体\";";
    const char* green = "color: rgb(0, 255, 0);\nfont: 10pt \"宋体\";";
    const char* white = "color: rgb(255, 255, 255);\nfont: 10pt \"宋体\";";
    label = Caption(frame_value, "label", caption, 50);
    lb_quote_last_volume = Label(frame_value, "lb_quote_last_volume", white);
    label_3 = Caption(frame_value, "label_3", caption, 60);
    lb_quote_volume = Label(frame_value, "lb_quote_volume", white);
    label_5 = Caption(frame_value, "label_5", caption, 60);
    lb_quote_pos = Label(frame_value, "lb_quote_pos", white);
    label_7 = Caption(frame_value, "label_7", caption, 50);
    lb_quote_open = Label(frame_value, "lb_quote_open", red);
    label_9 = Caption(frame_value, "label_9", caption, 50);
    lb_quote_high = Label(frame_value, "lb_quote_high", red);
    label_11 = Caption(frame_value, "label_11", caption, 60);
    lb_quote_low = Label(frame_value, "lb_quote_low", green);
    label_13 = Caption(frame_value, "label_13", caption, 40);
    lb_quote_pre_settle = Label(frame_value, "lb_quote_pre_settle", white);
    // The grid position of each value-grid label. Null cells are skipped, so the third row holds
    // only the previous-settlement caption and its value.
    QLabel* valueGrid[3][6] = {
        {label, lb_quote_last_volume, label_3, lb_quote_volume, label_5, lb_quote_pos},
        {label_7, lb_quote_open, label_9, lb_quote_high, label_11, lb_quote_low},
        {label_13, lb_quote_pre_settle, nullptr, nullptr, nullptr, nullptr},
    };
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 6; ++c) {
        if (valueGrid[r][c] != nullptr) gridLayout_value->addWidget(valueGrid[r][c], r, c);
      }
    }

    // The header row above the order book.
    frame_title = Row(frame_quote_detail, "frame_title", 40, "background-color: rgb(54, 57, 77);");
    horizontalLayout_title = HBox(frame_title, "horizontalLayout_title");
    const char* grey = "color: rgb(163, 170, 204);\nfont: 10pt \"宋体\";";
    label_14 = Label(frame_title, "label_14", grey);
    label_14->setMinimumSize(QSize(0, 40));
    label_14->setMaximumSize(QSize(16777215, 40));
    label_14->setAlignment(Qt::AlignCenter);
    horizontalLayout_title->addWidget(label_14);

    frame_askbid = Row(frame_quote_detail, "frame_askbid", 300, "background-color: rgb(41, 44, 59);");
    gridLayout_askbid = Grid(frame_askbid, "gridLayout_askbid");
    // Binds each book row's three members to their object names, so that one loop can build the
    // rows.
    struct BookRow {
      QLabel** caption;
      const char* captionName;
      QLabel** price;
      const char* priceName;
      QLabel** volume;
      const char* volumeName;
    };
    // Ten rows from the fifth ask down to the fifth bid. Asks run from 5 to 1 and bids from 1 to
    // 5, so the first ask and the first bid are adjacent in the middle.
    const BookRow book[] = {
        {&lb_ask, "lb_ask", &lb_ask_price5, "lb_ask_price5", &lb_ask_volume5, "lb_ask_volume5"},
        {&label_20, "label_20", &lb_ask_price4, "lb_ask_price4", &lb_ask_volume4, "lb_ask_volume4"},
        {&label_22, "label_22", &lb_ask_price3, "lb_ask_price3", &lb_ask_volume3, "lb_ask_volume3"},
        {&label_28, "label_28", &lb_ask_price2, "lb_ask_price2", &lb_ask_volume2, "lb_ask_volume2"},
        {&label_25, "label_25", &lb_ask_price1, "lb_ask_price1", &lb_ask_volume1, "lb_ask_volume1"},
        {&label_31, "label_31", &lb_bid_price1, "lb_bid_price1", &lb_bid_volume1, "lb_bid_volume1"},
        {&label_34, "label_34", &lb_bid_price2, "lb_bid_price2", &lb_bid_volume2, "lb_bid_volume2"},
        {&label_37, "label_37", &lb_bid_price3, "lb_bid_price3", &lb_bid_volume3, "lb_bid_volume3"},
        {&label_40, "label_40", &lb_bid_price4, "lb_bid_price4", &lb_bid_volume4, "lb_bid_volume4"},
        {&label_43, "label_43", &lb_bid_price5, "lb_bid_price5", &lb_bid_volume5, "lb_bid_volume5"},
    };
    // Captions go in column 0, prices in column 1 and volumes in column 3; column 2 receives no
    // widget.
    for (int r = 0; r < 10; ++r) {
      *book[r].caption = Label(frame_askbid, book[r].captionName, grey);
      *book[r].price = Label(frame_askbid, book[r].priceName, red);
      *book[r].volume = Label(frame_askbid, book[r].volumeName, grey);
      gridLayout_askbid->addWidget(*book[r].caption, r, 0);
      gridLayout_askbid->addWidget(*book[r].price, r, 1);
      gridLayout_askbid->addWidget(*book[r].volume, r, 3);
    }

    // Added directly rather than through Row, so it has no fixed height and takes the space left
    // below the book.
    frame_space = Frame(frame_quote_detail, "frame_space");
    frame_space->setStyleSheet(QStringLiteral("background-color: rgb(45, 48, 64);"));
    verticalLayout_quote_detail->addWidget(frame_space);
    horizontalLayout_lr->addWidget(frame_quote_detail);
    verticalLayout_detail->addWidget(frame_lr);
    gridLayout_detail->addWidget(frame_detail, 0, 0);
    // Adding the page reparents it to the stacked widget, as index 0.
    stackedWidget_content->addWidget(widget_detail);

    // ---- list page ----
    widget_list = new QWidget();
    widget_list->setObjectName(QStringLiteral("widget_list"));
    gridLayout_list_page = Grid(widget_list, "gridLayout_list_page");
    frame_list = Frame(widget_list, "frame_list");
    gridLayout_list = Grid(frame_list, "gridLayout_list");
    // The list is built here with the session passed to setupUi, so its rows come from that
    // session at construction.
    commodity_list = new QCommodityListWidget(frame_list, session);
    commodity_list->setObjectName(QStringLiteral("commodity_list"));
    gridLayout_list->addWidget(commodity_list, 0, 0);
    verticalScrollBar = new QScrollBar(frame_list);
    verticalScrollBar->setObjectName(QStringLiteral("verticalScrollBar"));
    verticalScrollBar->setOrientation(Qt::Vertical);
    // The vertical bar occupies column 1 over two rows. The horizontal bar sits only under the
    // list in row 1, column 0.
    gridLayout_list->addWidget(verticalScrollBar, 0, 1, 2, 1);
    horizontalScrollBar = new QScrollBar(frame_list);
    horizontalScrollBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    horizontalScrollBar->setOrientation(Qt::Horizontal);
    gridLayout_list->addWidget(horizontalScrollBar, 1, 0);
    gridLayout_list_page->addWidget(frame_list, 0, 0);
    // The list page becomes index 1 of stackedWidget_content.
    stackedWidget_content->addWidget(widget_list);

    gridLayout->addWidget(stackedWidget_content, 0, 0);
    CorvinaClass->setCentralWidget(centralWidget);

    // Texts are set only once every widget exists, because retranslateUi dereferences all the
    // label and button members.
    retranslateUi(CorvinaClass);
    // Both stacks start on their first page: the detail page, and its time-sharing chart.
    stackedWidget_content->setCurrentIndex(0);
    stackedWidget->setCurrentIndex(0);
    // Connects the window's slots named on_<objectName>_<signal> by the object names set above, so
    // renaming a widget silently unhooks such a slot.
    QMetaObject::connectSlotsByName(CorvinaClass);
  }

  // Sets the window title and every caption and button text through Tr. The value labels also get
  // their initial texts here.
  void retranslateUi(QMainWindow* CorvinaClass) {
    CorvinaClass->setWindowTitle(Tr("期货行情软件"));
    // The back button shows only its style-sheet image.
    pushButton->setText(QString());
    radioButton->setText(Tr("分时"));
    radioButton_2->setText(Tr("1分"));
    radioButton_3->setText(Tr("5分"));
    radioButton_4->setText(Tr("15分"));
    radioButton_5->setText(Tr("30分"));
    radioButton_6->setText(Tr("日线"));
    lb_contarct->setText(Tr("IF1808"));
    lb_last_price->setText(Tr("6562"));
    lb_change->setText(Tr("5452"));
    label->setText(Tr("现手："));
    label_3->setText(Tr("成交量："));
    label_5->setText(Tr("持仓量："));
    label_7->setText(Tr("开盘："));
    label_9->setText(Tr("最高："));
    label_11->setText(Tr("最低："));
    label_13->setText(Tr("昨结"));
    label_14->setText(Tr("五档行情"));
    lb_ask->setText(Tr("卖五"));
    label_20->setText(Tr("卖四"));
    label_22->setText(Tr("卖三"));
    label_28->setText(Tr("卖二"));
    label_25->setText(Tr("卖一"));
    label_31->setText(Tr("买一"));
    label_34->setText(Tr("买二"));
    label_37->setText(Tr("买三"));
    label_40->setText(Tr("买四"));
    label_43->setText(Tr("买五"));
    // The three outer ask levels share one price text and one volume text.
    for (QLabel* value : {lb_ask_price3, lb_ask_price4, lb_ask_price5}) value->setText(Tr("45211"));
    for (QLabel* value : {lb_ask_volume3, lb_ask_volume4, lb_ask_volume5}) value->setText(Tr("4"));
    // Every other value label starts with the same text.
    for (QLabel* value :
         {lb_quote_last_volume, lb_quote_volume, lb_quote_pos,   lb_quote_open, lb_quote_high,  lb_quote_low,
          lb_quote_pre_settle,  lb_ask_price2,   lb_ask_volume2, lb_ask_price1, lb_ask_volume1, lb_bid_price1,
          lb_bid_volume1,       lb_bid_price2,   lb_bid_volume2, lb_bid_price3, lb_bid_volume3, lb_bid_price4,
          lb_bid_volume4,       lb_bid_price5,   lb_bid_volume5}) {
      value->setText(Tr("1"));
    }
  }

 private:
  // Looks each text up in the CorvinaClass translation context; with no matching translation, the
  // source text is returned.
  static QString Tr(const char* text) { return QCoreApplication::translate("CorvinaClass", text, nullptr); }

  // A named, raised, styled panel frame that every frame of the form is built from.
  static QFrame* Frame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
  }

  // A row of the detail pane: a frame of fixed height added to the pane.
  QFrame* Row(QWidget* parent, const char* name, int height, const char* style) {
    QFrame* frame = Frame(parent, name);
    frame->setMinimumSize(QSize(0, height));
    frame->setMaximumSize(QSize(16777215, height));
    if (style != nullptr) frame->setStyleSheet(QString::fromUtf8(style));
    verticalLayout_quote_detail->addWidget(frame);
    return frame;
  }

  // Labels show their text as plain text: some texts come from the server.
  static QLabel* Label(QWidget* parent, const char* name, const char* style) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QString::fromUtf8(style));
    // QLabel's default automatic format would render a text that looks like markup as rich text;
    // PlainText shows it literally.
    label->setTextFormat(Qt::PlainText);
    return label;
  }

  // A label fixed at `width` pixels wide, used for the value grid's captions.
  static QLabel* Caption(QWidget* parent, const char* name, const char* style, int width) {
    QLabel* label = Label(parent, name, style);
    label->setMinimumSize(QSize(width, 0));
    label->setMaximumSize(QSize(width, 16777215));
    return label;
  }

  // Zeroes spacing and margins. Callers that want other values set them after this call, as the
  // time-sharing and tab layouts do.
  template <typename Layout>
  static Layout* NoSpacing(Layout* layout, const char* name) {
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setObjectName(QString::fromLatin1(name));
    return layout;
  }
  // A grid layout installed on `parent` with no spacing or margins.
  static QGridLayout* Grid(QWidget* parent, const char* name) {
    return NoSpacing(new QGridLayout(parent), name);
  }
  static QVBoxLayout* VBox(QWidget* parent, const char* name) {
    return NoSpacing(new QVBoxLayout(parent), name);
  }
  static QHBoxLayout* HBox(QWidget* parent, const char* name) {
    return NoSpacing(new QHBoxLayout(parent), name);
  }

  // A page of `stackedWidget`: the price view in row 0 above the volume view
  // in row 1.
  void ChartPage(const char* pageName, const char* layoutName, QWidget*& page, QGridLayout*& layout,
                 QtCharts::QChartView* price, const char* priceName, QtCharts::QChartView*& volume,
                 const char* volumeName) {
    // The page starts without a parent; the addWidget at the end reparents it, so pages take their
    // indices in call order.
    page = new QWidget();
    page->setObjectName(QString::fromLatin1(pageName));
    layout = new QGridLayout(page);
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setObjectName(QString::fromLatin1(layoutName));
    // Moves the price view, created without a parent, into the page.
    price->setParent(page);
    price->setObjectName(QString::fromLatin1(priceName));
    layout->addWidget(price, 0, 0);
    // The volume view is created here and written back through the reference parameter.
    volume = new QtCharts::QChartView(page);
    volume->setObjectName(QString::fromLatin1(volumeName));
    layout->addWidget(volume, 1, 0);
    // Appends the page to stackedWidget, which must already exist before the first ChartPage call.
    stackedWidget->addWidget(page);
  }
};

namespace Ui {
// The name the main window uses for the form; it adds nothing to Ui_CorvinaClass.
class CorvinaClass : public Ui_CorvinaClass {};
}  // namespace Ui
