# Creates or removes the Task Scheduler task that runs the updater unattended. Written for
# Windows PowerShell 5.1.
#
#   manage_auto_update.ps1 Install -TaskName <name> -ExecutablePath <exe> -Arguments <args>
#                          -WorkingDirectory <folder>
#       creates the task, or replaces a task of that name, exit status 0
#   manage_auto_update.ps1 Remove -TaskName <name>
#       deletes the task (a task that does not exist counts as removed), exit status 0
#   manage_auto_update.ps1 Status -TaskName <name>
#       prints "installed" or "absent" on standard output, exit status 0
#
# Any failure: a reason on standard error and exit status 1.
#
# The arguments are read from $args rather than a param() block, because the value
# "--scheduled" would otherwise be taken for a parameter name.
#
# Relies on: the ScheduledTasks module of Windows 8 / Server 2012 and later. The task runs as
# the Windows user who installs it, only while that user is logged on (no password is stored),
# so the run finds that user's state folder and stored token. It starts every day at 03:00 and,
# with "StartWhenAvailable", as soon as possible after a missed start (computer off or asleep).

$ErrorActionPreference = 'Stop'
# The error text in UTF-8, as the updater reads it (not settable without a console).
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }

function Fail([string]$Reason) {
    [Console]::Error.WriteLine($Reason)
    exit 1
}

$action = $null
$options = @{}
for ($i = 0; $i -lt $args.Count; $i++) {
    $word = [string]$args[$i]
    if ($word -eq 'Install' -or $word -eq 'Remove' -or $word -eq 'Status') { $action = $word }
    elseif ($word -in @('-TaskName', '-ExecutablePath', '-Arguments', '-WorkingDirectory') -and $i + 1 -lt $args.Count) {
        $i++
        $options[$word.Substring(1)] = [string]$args[$i]
    }
    else { Fail "Unknown argument: $word" }
}
if ($action -eq $null -or -not $options.ContainsKey('TaskName')) {
    Fail 'Usage: manage_auto_update.ps1 Install|Remove|Status -TaskName <name> [-ExecutablePath <exe> -Arguments <args> -WorkingDirectory <folder>]'
}
$taskName = $options['TaskName']

try {
    if ($action -eq 'Status') {
        $existing = Get-ScheduledTask -TaskName $taskName -ErrorAction SilentlyContinue
        if ($existing -ne $null) { [Console]::Out.WriteLine('installed') } else { [Console]::Out.WriteLine('absent') }
        exit 0
    }
    if ($action -eq 'Remove') {
        $existing = Get-ScheduledTask -TaskName $taskName -ErrorAction SilentlyContinue
        if ($existing -ne $null) { Unregister-ScheduledTask -TaskName $taskName -Confirm:$false }
        exit 0
    }

    foreach ($name in @('ExecutablePath', 'Arguments', 'WorkingDirectory')) {
        if (-not $options.ContainsKey($name)) { Fail "Install needs -$name." }
    }
    $user = [System.Security.Principal.WindowsIdentity]::GetCurrent().Name
    $taskAction = New-ScheduledTaskAction -Execute $options['ExecutablePath'] -Argument $options['Arguments'] `
        -WorkingDirectory $options['WorkingDirectory']
    $trigger = New-ScheduledTaskTrigger -Daily -At '03:00'
    $settings = New-ScheduledTaskSettingsSet -StartWhenAvailable -AllowStartIfOnBatteries `
        -DontStopIfGoingOnBatteries -MultipleInstances IgnoreNew -ExecutionTimeLimit (New-TimeSpan -Hours 2)
    $principal = New-ScheduledTaskPrincipal -UserId $user -LogonType Interactive -RunLevel Limited
    # -Force replaces a task of the same name, so installing again is always allowed.
    Register-ScheduledTask -TaskName $taskName -Action $taskAction -Trigger $trigger -Settings $settings `
        -Principal $principal -Force | Out-Null
    exit 0
}
catch {
    Fail $_.Exception.Message
}
