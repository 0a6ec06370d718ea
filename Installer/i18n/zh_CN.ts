<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AgreementsDlg</name>
    <message>
        <source>Okay</source>
        <translation>我知道了</translation>
    </message>
    <message>
        <source>en</source>
        <comment>language of the agreement text</comment>
        <translation>zh_CN</translation>
    </message>
    <message>
        <source>Nimbra user agreement</source>
        <translation>Nimbra 用户协议</translation>
    </message>
</context>
<context>
    <name>FinishedWnd</name>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Nimbra could not be installed</source>
        <translation>Nimbra 安装失败</translation>
    </message>
    <message>
        <source>Nimbra has been installed</source>
        <translation>Nimbra 安装完成</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>打开启动器</translation>
    </message>
</context>
<context>
    <name>InstallHelper</name>
    <message>
        <source>Nimbra</source>
        <translation>Nimbra</translation>
    </message>
    <message>
        <source>The files could not be copied into the install folder.</source>
        <translation>无法将文件复制到安装目录。</translation>
    </message>
    <message>
        <source>The install could not be registered.</source>
        <translation>无法登记本次安装。</translation>
    </message>
    <message>
        <source>The menu and desktop entries could not be made.</source>
        <translation>无法创建菜单和桌面快捷方式。</translation>
    </message>
    <message>
        <source>Another install or uninstall is working in this folder. Try again when it has finished.</source>
        <translation>另一个安装或卸载程序正在使用此文件夹，请在其完成后重试。</translation>
    </message>
</context>
<context>
    <name>InstallStateWait</name>
    <message>
        <source>Another install or uninstall is working…</source>
        <translation>另一个安装或卸载正在进行…</translation>
    </message>
    <message>
        <source>This goes on by itself once it has finished.</source>
        <translation>它完成后将自动继续。</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Add to the Start menu</source>
        <translation>添加到“开始菜单”</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Choose a directory</source>
        <translation>选择目录</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Nimbra is not installed, are you sure to quit?</source>
        <translation>安装尚未完成，是否确定退出安装？</translation>
    </message>
    <message>
        <source>Nimbra is already installed on</source>
        <translation>本机已安装Nimbra</translation>
    </message>
    <message>
        <source>Nimbra is running, please exit and try again.</source>
        <translation>Nimbra 正在运行，请退出后重试。</translation>
    </message>
    <message>
        <source>Generate shortcuts</source>
        <translation>生成快捷方式</translation>
    </message>
    <message>
        <source>Install now</source>
        <translation>立即安装</translation>
    </message>
    <message>
        <source>I accept</source>
        <translation>我已阅读并认可</translation>
    </message>
    <message>
        <source>Install Path:</source>
        <translation>安装路径：</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>Okay</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Remain:%1GB</source>
        <translation>剩余空间：%1GB</translation>
    </message>
    <message>
        <source>Required:%1MB</source>
        <translation>所需空间：%1MB</translation>
    </message>
    <message>
        <source>Reselect</source>
        <translation>重新选择</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>The storage is insufficient, please select again.</source>
        <translation>硬盘空间不足，请选择其它位置。</translation>
    </message>
    <message>
        <source>agreement</source>
        <translation>用户协议</translation>
    </message>
    <message>
        <source>The Installer is already running.</source>
        <translation>安装程序已在运行。</translation>
    </message>
</context>
<context>
    <name>MsgBox</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Okay</source>
        <translation>确认</translation>
    </message>
</context>
<context>
    <name>ProgressWnd</name>
    <message>
        <source>Installing</source>
        <translation>正在安装...</translation>
    </message>
</context>
<context>
    <name>RegisterHelper</name>
    <message>
        <source>Nimbra</source>
        <translation>Nimbra</translation>
    </message>
</context>
<context>
    <name>Utilities</name>
    <message>
        <source>Cloud gaming launcher</source>
        <translation>云游戏启动器</translation>
    </message>
    <message>
        <source>Uninstall Nimbra</source>
        <translation>卸载 Nimbra</translation>
    </message>
</context>
<context>
    <name>Uninstaller</name>
    <message>
        <source>Are you sure you want to uninstall Nimbra?</source>
        <translation>确定要卸载 Nimbra 吗？</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Nimbra could not be ended. Quit it and try again.</source>
        <translation>无法结束 Nimbra，请退出后重试。</translation>
    </message>
    <message>
        <source>Nimbra could not be removed completely.</source>
        <translation>Nimbra 未能完全卸载。</translation>
    </message>
    <message>
        <source>Nimbra has been uninstalled.</source>
        <translation>Nimbra 已卸载。</translation>
    </message>
    <message>
        <source>Nimbra is not installed in this folder.</source>
        <translation>此文件夹中没有安装 Nimbra。</translation>
    </message>
    <message>
        <source>Nimbra is running. Quit it and uninstall?</source>
        <translation>Nimbra 正在运行。是否退出 Nimbra 并卸载？</translation>
    </message>
    <message>
        <source>Okay</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Quit Nimbra</source>
        <translation>退出 Nimbra</translation>
    </message>
    <message>
        <source>The uninstaller is already running.</source>
        <translation>卸载程序已在运行。</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>卸载</translation>
    </message>
    <message>
        <source>Your own files in %1 were kept.</source>
        <translation>%1 中您自己的文件已保留。</translation>
    </message>
    <message>
        <source>Nimbra is being installed in this folder. Nothing was removed; try again when the install has finished.</source>
        <translation>Nimbra 正在安装到此文件夹，未删除任何文件。请在安装完成后重试。</translation>
    </message>
    <message>
        <source>Files that an interrupted install had replaced were kept in %1.</source>
        <translation>被中断的安装所替换的文件已保留在 %1 中。</translation>
    </message>
</context>
<context>
    <name>Unpacker</name>
    <message>
        <source>Failed to unpack package.</source>
        <translation>解压安装包失败。</translation>
    </message>
</context>
</TS>
