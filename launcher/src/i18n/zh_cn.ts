<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CloseBehaviorDlg</name>
    <message>
        <source>Close action</source>
        <translation>点击关闭设置</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出程序</translation>
    </message>
    <message>
        <source>Minimize to system tray</source>
        <translation>最小化到托盘</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>Set as default</source>
        <translation>设置为默认设置，下次不再提醒</translation>
    </message>
    <message>
        <source>Okay</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>EUADlg</name>
    <message>
        <source>Agree</source>
        <translation>同意</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>拒绝</translation>
    </message>
    <message>
        <source>Nimbra User Agreement</source>
        <translation>Nimbra 用户协议</translation>
    </message>
    <message>
        <source>en</source>
        <comment>language of the agreement text</comment>
        <translation>zh</translation>
    </message>
</context>
<context>
    <name>FeedbackDlg</name>
    <message>
        <source>Feedback</source>
        <translation>问题反馈</translation>
    </message>
    <message>
        <source>Experience Issue</source>
        <translation>操作体验</translation>
    </message>
    <message>
        <source>Network Issue</source>
        <translation>网络卡顿</translation>
    </message>
    <message>
        <source>Bug</source>
        <translation>程序错误</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>提交</translation>
    </message>
</context>
<context>
    <name>GameController</name>
    <message>
        <source>Host Not Found Error</source>
        <translation>当前网络无法访问</translation>
    </message>
    <message>
        <source>The game could not be started. Please try again.</source>
        <translation>游戏无法启动，请重试。</translation>
    </message>
    <message>
        <source>The game closed unexpectedly. Please start it again.</source>
        <translation>游戏意外关闭，请重新启动。</translation>
    </message>
    <message>
        <source>The connection to the game service was lost. Please try again.</source>
        <translation>与游戏服务的连接已断开，请重试。</translation>
    </message>
</context>
<context>
    <name>GameBalanceAlertDlg</name>
    <message>
        <source>Buy cloud points</source>
        <translation>购买云点</translation>
    </message>
    <message>
        <source>Okay</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>GameTimeAlertDlg</name>
    <message>
        <source>do not show again</source>
        <translation>不再显示</translation>
    </message>
    <message>
        <source>Buy cloud points</source>
        <translation>购买云点</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>关闭提醒</translation>
    </message>
</context>
<context>
    <name>IniWnd4Debug</name>
    <message>
        <source>Server Address</source>
        <translation>服务器地址</translation>
    </message>
    <message>
        <source>Available Address</source>
        <translation>可用地址</translation>
    </message>
    <message>
        <source>media protocol</source>
        <translation>流媒体协议</translation>
    </message>
    <message>
        <source>gop</source>
        <translation>关键帧数间隔</translation>
    </message>
    <message>
        <source>max-qp</source>
        <translation>MaxQp</translation>
    </message>
    <message>
        <source>min-qp</source>
        <translation>MinQp</translation>
    </message>
    <message>
        <source>Speed Test</source>
        <translation>测速</translation>
    </message>
    <message>
        <source>rc-mode</source>
        <translation>码率控制</translation>
    </message>
    <message>
        <source>Inter</source>
        <translation>内网</translation>
    </message>
    <message>
        <source>Outer</source>
        <translation>外网</translation>
    </message>
    <message>
        <source>Server Type</source>
        <translation>服务器类型</translation>
    </message>
    <message>
        <source>dynamic push rate</source>
        <translation>动态推流码率</translation>
    </message>
    <message>
        <source>Ctrol Proto</source>
        <translation>控制协议</translation>
    </message>
</context>
<context>
    <name>LaunchWaitingWnd</name>
    <message>
        <source>Okay</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Explorer quality</source>
        <translation>探索画质</translation>
    </message>
    <message>
        <source>Film quality</source>
        <translation>尊享画质</translation>
    </message>
    <message>
        <source>Efficiency quality</source>
        <translation>畅享画质</translation>
    </message>
    <message>
        <source>In the %1 queue, the current queue is %2.</source>
        <translation>正在%1队列中，当前排队第%2位。</translation>
    </message>
    <message>
        <source>You are switching to %1.</source>
        <translation>是否切换至%1?</translation>
    </message>
    <message>
        <source>Currently queuing in %1 ranked as %2, are you sure to quit?</source>
        <translation>%1当前排队第 %2 位，是否退出队列？</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>隐藏</translation>
    </message>
    <message>
        <source>Leave queue</source>
        <translation>退出排队</translation>
    </message>
</context>
<context>
    <name>LoginWnd</name>
    <message>
        <source>Varrick passport login</source>
        <translation>Varrick通行证登录</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>账号</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Forgot password</source>
        <translation>忘记密码</translation>
    </message>
    <message>
        <source>Sign up</source>
        <translation>注册</translation>
    </message>
    <message>
        <source>Keep signed in</source>
        <translation>保存账号</translation>
    </message>
    <message>
        <source>Accepted</source>
        <translation>我同意</translation>
    </message>
    <message>
        <source>Varrick online privacy policy</source>
        <translation>Varrick在线隐私权政策</translation>
    </message>
    <message>
        <source>Varrick network service agreement</source>
        <translation>Varrick网络服务使用协议</translation>
    </message>
    <message>
        <source>This ID has logined already.</source>
        <translation>用户已登录。</translation>
    </message>
    <message>
        <source>Beta v%1</source>
        <translation>测试版 v%1</translation>
    </message>
</context>
<context>
    <name>MainIniWnd</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Game</source>
        <translation>游戏设置</translation>
    </message>
    <message>
        <source>System</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>调试</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>恢复默认</translation>
    </message>
    <message>
        <source>Okay</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
</context>
<context>
    <name>MainIniWnd4Game</name>
    <message>
        <source>Image quality</source>
        <translation>画质设置</translation>
    </message>
    <message>
        <source>Minimalist</source>
        <translation>最简</translation>
    </message>
    <message>
        <source>Simple</source>
        <translation>简约</translation>
    </message>
    <message>
        <source>Balanced</source>
        <translation>均衡</translation>
    </message>
    <message>
        <source>Beautiful</source>
        <translation>唯美</translation>
    </message>
    <message>
        <source>Efficient</source>
        <translation>高效</translation>
    </message>
    <message>
        <source>Movie</source>
        <translation>电影</translation>
    </message>
    <message>
        <source>Extreme</source>
        <translation>极致</translation>
    </message>
</context>
<context>
    <name>MainIniWnd4Sys</name>
    <message>
        <source>Resolution</source>
        <translation>分辨率设置</translation>
    </message>
    <message>
        <source>Video decoder</source>
        <translation>硬件加速</translation>
    </message>
    <message>
        <source>Video encodec</source>
        <translation>视频编解码器</translation>
    </message>
    <message>
        <source>Window mode</source>
        <translation>显示模式</translation>
    </message>
    <message>
        <source>Video fps</source>
        <translation>视频帧率</translation>
    </message>
    <message>
        <source>Pushrate</source>
        <translation>清晰度</translation>
    </message>
    <message>
        <source>Tips: Adjust the resolution and push rate if the image lags</source>
        <translation>温馨提示：画面掉帧卡顿，可适当调低清晰度和分辨率</translation>
    </message>
    <message>
        <source>Startup</source>
        <translation>启动设置</translation>
    </message>
    <message>
        <source>When system boots</source>
        <translation>开机自动启动</translation>
    </message>
    <message>
        <source>Close panel</source>
        <translation>关闭面板时</translation>
    </message>
    <message>
        <source>Minimize to system tray</source>
        <translation>最小化到托盘</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出程序</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>禁用</translation>
    </message>
    <message>
        <source>On</source>
        <translation>开启</translation>
    </message>
    <message>
        <source>Force HEVC</source>
        <translation>HEVC</translation>
    </message>
    <message>
        <source>Force H.264</source>
        <translation>H.264</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>窗口模式</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>全屏模式</translation>
    </message>
    <message>
        <source>High</source>
        <translation>超清</translation>
    </message>
</context>
<context>
    <name>MainWnd</name>
    <message>
        <source>User Agreement</source>
        <translation>用户协议</translation>
    </message>
    <message>
        <source>General Settings</source>
        <translation>常规设置</translation>
    </message>
    <message>
        <source>System Settings</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>Switch Account</source>
        <translation>切换账号</translation>
    </message>
    <message>
        <source>Game exited</source>
        <translation>游戏已退出</translation>
    </message>
    <message>
        <source>Invalid Account.</source>
        <translation>账号无效。</translation>
    </message>
    <message>
        <source>User has logined elsewhere.</source>
        <translation>您的账号已在别处登录。</translation>
    </message>
    <message>
        <source>User:</source>
        <translation>用户：</translation>
    </message>
    <message>
        <source>Pass:</source>
        <translation>当前登录通行证：</translation>
    </message>
    <message>
        <source>Explorer quality</source>
        <translation>探索画质</translation>
    </message>
    <message>
        <source>Film quality</source>
        <translation>尊享画质</translation>
    </message>
    <message>
        <source>Efficiency quality</source>
        <translation>畅享画质</translation>
    </message>
    <message>
        <source>Accepted</source>
        <translation>我同意</translation>
    </message>
    <message>
        <source>Feedback</source>
        <translation>问题反馈</translation>
    </message>
    <message>
        <source>Feedback submit ok.</source>
        <translation>反馈提交成功。</translation>
    </message>
    <message>
        <source>Coming soon</source>
        <translation>敬请期待</translation>
    </message>
    <message>
        <source>Couldpoint is used up.</source>
        <translation>云点已用完，无法启动游戏。</translation>
    </message>
    <message>
        <source>Sorry, the cloud point is run out.</source>
        <translation>抱歉，云点消耗完了，期待再次与您相遇。</translation>
    </message>
    <message>
        <source>Cloud point is about to run out</source>
        <translation>云点即将耗尽</translation>
    </message>
    <message>
        <source>You may only play 2 hours per day</source>
        <translation>大侠今日已满 2 个小时,</translation>
    </message>
    <message>
        <source>Welcome back tomorrow</source>
        <translation>欢迎明天继续参与</translation>
    </message>
    <message>
        <source>mins</source>
        <translation>分钟</translation>
    </message>
    <message>
        <source>sec</source>
        <translation>秒</translation>
    </message>
    <message>
        <source>User $%1,</source>
        <translation>用户%1，</translation>
    </message>
    <message>
        <source>you only have %1 left, please be careful</source>
        <translation>本日体验时间剩余%1，请安排好下线时间</translation>
    </message>
    <message>
        <source>Please logout and try again.</source>
        <translation>账号在别处登录，请重新登录后再试。</translation>
    </message>
    <message>
        <source>You may only submit feedback msg in every 60s.</source>
        <translation>反馈提交过快，请稍后再试。</translation>
    </message>
</context>
<context>
    <name>MsgBox</name>
    <message>
        <source>Okay</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>NetworkCheckWnd</name>
    <message>
        <source>Check speed</source>
        <translation>测速</translation>
    </message>
    <message>
        <source>Okay</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Checking for the network...</source>
        <translation>为保障游戏体验正在测速...</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重新测速</translation>
    </message>
    <message>
        <source>Failed to measure the speed of network.</source>
        <translation>抱歉，网络测速失败。</translation>
    </message>
    <message>
        <source>Sorry, your network could not meet the requirements.</source>
        <translation>抱歉，你的网络环境尚未达到测试要求。</translation>
    </message>
    <message>
        <source>Bandwidth:</source>
        <translation>带宽：</translation>
    </message>
    <message>
        <source>Delay:</source>
        <translation>延迟：</translation>
    </message>
    <message>
        <source>Tavi is maintaining.</source>
        <translation>Nimbra正在维护中。</translation>
    </message>
    <message>
        <source>Cirro server is maintaining.</source>
        <translation>云游戏服务器正在维护中。</translation>
    </message>
</context>
<context>
    <name>PaymentDlg</name>
    <message>
        <source>Order failed. Please reach out:</source>
        <translation>支付失败，请联系：</translation>
    </message>
    <message>
        <source>Payment</source>
        <translation>支付</translation>
    </message>
    <message>
        <source>Account:</source>
        <translation>充值账号：</translation>
    </message>
    <message>
        <source>Type:</source>
        <translation>充值类型：</translation>
    </message>
    <message>
        <source>CloudPoint</source>
        <translation>云点</translation>
    </message>
    <message>
        <source>Buy time of cloudpoint</source>
        <translation>计点购买时间</translation>
    </message>
    <message>
        <source>Amount:</source>
        <translation>充值金额：</translation>
    </message>
    <message>
        <source>Each Item can only be bought once</source>
        <translation>本次测试每个充值档位仅可购买一次</translation>
    </message>
    <message>
        <source>Tel:</source>
        <translation>手机：</translation>
    </message>
    <message>
        <source>Optional, will send to related tel by default</source>
        <translation>可不填，默认充值帐号的绑定手机发送订单信息</translation>
    </message>
    <message>
        <source>Alipay</source>
        <translation>支付宝支付</translation>
    </message>
    <message>
        <source>WeChat Pay</source>
        <translation>微信支付</translation>
    </message>
    <message>
        <source>Order now</source>
        <translation>立即充值</translation>
    </message>
    <message>
        <source>Creating order</source>
        <translation>订单生成中</translation>
    </message>
    <message>
        <source>Order Finished</source>
        <translation>已完成充值</translation>
    </message>
    <message>
        <source>Checking order</source>
        <translation>订单确认中</translation>
    </message>
    <message>
        <source>4 yuan</source>
        <translation>4元</translation>
    </message>
    <message>
        <source>8 yuan</source>
        <translation>8元</translation>
    </message>
    <message>
        <source>20 yuan</source>
        <translation>20元</translation>
    </message>
    <message>
        <source>60 yuan</source>
        <translation>60元</translation>
    </message>
    <message>
        <source>total 3600 point</source>
        <translation>共3600点</translation>
    </message>
    <message>
        <source>total 7200 point</source>
        <translation>共7200点</translation>
    </message>
    <message>
        <source>total 18000 point</source>
        <translation>共18000点</translation>
    </message>
    <message>
        <source>total 54000 point</source>
        <translation>共54000点</translation>
    </message>
    <message>
        <source>extra 180 point</source>
        <translation>额外赠送180点</translation>
    </message>
    <message>
        <source>extra 1800 point</source>
        <translation>额外赠送1800点</translation>
    </message>
    <message>
        <source>extra 18000 point</source>
        <translation>额外赠送18000点</translation>
    </message>
    <message>
        <source>network requesting</source>
        <translation>请求网络数据中</translation>
    </message>
    <message>
        <source>All items are used, thanks!</source>
        <translation>本次测试，每个充值档位仅可购买一次，大侠已经充值完全部档位，感谢您的支持！</translation>
    </message>
    <message>
        <source>Failed to generate QRCode</source>
        <translation>生成付款二维码失败</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>The order is paid successfully.</source>
        <translation>订单支付完成！</translation>
    </message>
    <message>
        <source>Order ID:</source>
        <translation>订单号：</translation>
    </message>
    <message>
        <source>Order price:</source>
        <translation>充值金额：</translation>
    </message>
    <message>
        <source>yuan</source>
        <translation>元</translation>
    </message>
    <message>
        <source>Order CloudPoint:</source>
        <translation>充值云点：</translation>
    </message>
    <message>
        <source>point</source>
        <translation>点</translation>
    </message>
    <message>
        <source>(Extra cloudpoint %1 point)</source>
        <translation>(额外赠送%1点)</translation>
    </message>
    <message>
        <source>Order failed.</source>
        <translation>支付失败。</translation>
    </message>
    <message>
        <source>Check payment failed</source>
        <translation>检查订单失败</translation>
    </message>
    <message>
        <source>Payment not finished</source>
        <translation>订单未支付</translation>
    </message>
    <message>
        <source>Refunded</source>
        <translation>订单已退款</translation>
    </message>
    <message>
        <source>Order error</source>
        <translation>订单异常</translation>
    </message>
</context>
<context>
    <name>SystemTrayIcon</name>
    <message>
        <source>Show</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>TcpSocketController</name>
    <message>
        <source>Host Not Found Error</source>
        <translation>当前网络无法访问</translation>
    </message>
    <message>
        <source>Cannot connect to the server. Check your network and try again.</source>
        <translation>无法连接服务器，请检查网络后重试。</translation>
    </message>
    <message>
        <source>The server&apos;s reply could not be read. Please try again later.</source>
        <translation>无法读取服务器的回复，请稍后重试。</translation>
    </message>
</context>
<context>
    <name>WebSocketController</name>
    <message>
        <source>The server has started a update, please try again later.</source>
        <translation>云端游戏已开始更新，请稍后重试。</translation>
    </message>
    <message>
        <source>Game process crashed.</source>
        <translation>游戏已退出。</translation>
    </message>
    <message>
        <source>System error.</source>
        <translation>系统错误。</translation>
    </message>
    <message>
        <source>Database error.</source>
        <translation>数据库访问错误。</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>未知错误。</translation>
    </message>
    <message>
        <source>Empty parameter.</source>
        <translation>参数不能为空。</translation>
    </message>
    <message>
        <source>Wrong parameter.</source>
        <translation>参数格式错误。</translation>
    </message>
    <message>
        <source>Game not found while launching.</source>
        <translation>启动时未找到游戏。</translation>
    </message>
    <message>
        <source>Failed to create process while launching.</source>
        <translation>启动时创建游戏进程失败。</translation>
    </message>
    <message>
        <source>Required to update game.</source>
        <translation>游戏需要更新。</translation>
    </message>
    <message>
        <source>User has started the game.</source>
        <translation>用户已开始游戏。</translation>
    </message>
    <message>
        <source>Failed to update launcher.</source>
        <translation>更新启动器失败。</translation>
    </message>
    <message>
        <source>Failed to init resource.</source>
        <translation>初始化资源失败。</translation>
    </message>
    <message>
        <source>Stream resource error.</source>
        <translation>流资源错误。</translation>
    </message>
    <message>
        <source>Failed to decompress launcher.</source>
        <translation>解压启动器失败。</translation>
    </message>
    <message>
        <source>Process not found while exiting.</source>
        <translation>退出时未找到进程。</translation>
    </message>
    <message>
        <source>SDK error while exiting.</source>
        <translation>退出时发生 SDK 错误。</translation>
    </message>
    <message>
        <source>Process not found.</source>
        <translation>进程未找到。</translation>
    </message>
    <message>
        <source>Failed to init SDK.</source>
        <translation>初始化 SDK 失败。</translation>
    </message>
    <message>
        <source>Connection timeout.</source>
        <translation>连接超时。</translation>
    </message>
    <message>
        <source>Game process existed.</source>
        <translation>游戏进程已退出。</translation>
    </message>
    <message>
        <source>Failed to start game.</source>
        <translation>游戏启动失败。</translation>
    </message>
    <message>
        <source>No suitable server.</source>
        <translation>服务器已满。</translation>
    </message>
    <message>
        <source>Game server has error.</source>
        <translation>游戏服务器错误。</translation>
    </message>
    <message>
        <source>User had been online.</source>
        <translation>用户已登录。</translation>
    </message>
    <message>
        <source>Failed to Pre-launch the game.</source>
        <translation>游戏预启动失败。</translation>
    </message>
    <message>
        <source>Websocket disconnected.</source>
        <translation>游戏服务器断开连接。</translation>
    </message>
    <message>
        <source>Websocket request timeout.</source>
        <translation>游戏服务器响应超时。</translation>
    </message>
    <message>
        <source>Pre-launching is running.</source>
        <translation>预启动服务正在启动中。</translation>
    </message>
    <message>
        <source>User started to launch.</source>
        <translation>用户正在申请启动中。</translation>
    </message>
    <message>
        <source>Server error.</source>
        <translation>分配服务器异常。</translation>
    </message>
    <message>
        <source>Targeted server disconnected.</source>
        <translation>指定服务器断连。</translation>
    </message>
    <message>
        <source>Failed to sebd mq message.</source>
        <translation>发送启动游戏 mq 消息失败。</translation>
    </message>
    <message>
        <source>Tavi is maintaining.</source>
        <translation>Nimbra正在维护中。</translation>
    </message>
    <message>
        <source>Account is not available.</source>
        <translation>账户未激活。</translation>
    </message>
    <message>
        <source>Cirro server is maintaining.</source>
        <translation>云游戏服务器正在维护中。</translation>
    </message>
    <message>
        <source>No more time of experience.</source>
        <translation>用户本日体验时间已超。</translation>
    </message>
    <message>
        <source>Cloud coin is up.</source>
        <translation>用户云点已用完。</translation>
    </message>
    <message>
        <source>Full loaded.</source>
        <translation>服务器已满载。</translation>
    </message>
    <message>
        <source>initializeing game</source>
        <translation>游戏初始化中</translation>
    </message>
    <message>
        <source>updating launcher</source>
        <translation>启动器更新中</translation>
    </message>
    <message>
        <source>downloading game</source>
        <translation>游戏下载中</translation>
    </message>
    <message>
        <source>installing game</source>
        <translation>安装游戏中</translation>
    </message>
    <message>
        <source>updating game</source>
        <translation>更新游戏中</translation>
    </message>
</context>
<context>
    <name>CMain</name>
    <message>
        <source>A new optional update is available.</source>
        <translation>有新的可选更新。</translation>
    </message>
    <message>
        <source>Nimbra %1 is released (you have %2).</source>
        <translation>Nimbra %1 已发布（当前版本 %2）。</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>忽略</translation>
    </message>
</context>
</TS>
