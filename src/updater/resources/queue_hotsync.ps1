# Lists the Palm Desktop users of the current Windows user, or puts one file into one user's
# HotSync install queue. Written for Windows PowerShell 5.1.
#
#   queue_hotsync.ps1 -ListUsers
#       one line "PalmUserBase64=<Base64 of the UTF-8 user name>" per user, exit status 0
#   queue_hotsync.ps1 -PdbPath <file> -PalmUser <name>
#       the file is installed on that user's handheld at the next HotSync, exit status 0
#
# Any failure: a reason on standard error and exit status 1.
#
# The arguments are read from $args rather than a param() block: a user name or value that
# begins with "-" would otherwise be taken for a parameter name.
#
# Relies on: Palm Desktop's install helper library "InstAide.dll" in the Palm Desktop folder
# (the folder named by the "Path" value of HKCU\Software\U.S. Robotics\Pilot Desktop\Core, which
# Palm Desktop writes for each Windows user who set it up). Its functions PltGetUserCount,
# PltGetUser and PltInstallFile are the ones Palm Desktop's own install tool calls: they read the
# users Palm Desktop records for this Windows user and copy a file into the user's install queue
# (the user's "Install" folder) and mark it for the Install conduit. The library is 32-bit, so a
# 64-bit PowerShell starts this script again under the 32-bit PowerShell.

$ErrorActionPreference = 'Stop'
$utf8 = New-Object System.Text.UTF8Encoding $false
# Both outputs in UTF-8, as the updater reads them. Without a console this cannot be set; the
# listing is ASCII either way.
try { [Console]::OutputEncoding = $utf8 } catch { }

function Fail([string]$Reason) {
    [Console]::Error.WriteLine($Reason)
    exit 1
}

# Read the command line.
$listUsers = $false
$pdbPath = $null
$palmUser = $null
for ($i = 0; $i -lt $args.Count; $i++) {
    $word = [string]$args[$i]
    if ($word -eq '-ListUsers') { $listUsers = $true }
    elseif ($word -eq '-PdbPath' -and $i + 1 -lt $args.Count) { $i++; $pdbPath = [string]$args[$i] }
    elseif ($word -eq '-PalmUser' -and $i + 1 -lt $args.Count) { $i++; $palmUser = [string]$args[$i] }
    else { Fail "Unknown argument: $word" }
}
if (-not $listUsers -and ($pdbPath -eq $null -or $palmUser -eq $null)) {
    Fail 'Usage: queue_hotsync.ps1 -ListUsers | -PdbPath <file> -PalmUser <name>'
}

# InstAide.dll is 32-bit: run again under the 32-bit PowerShell with the same arguments, passing
# its outputs and exit status through.
if ([Environment]::Is64BitProcess) {
    $shell32 = Join-Path $env:WINDIR 'SysWOW64\WindowsPowerShell\v1.0\powershell.exe'
    if (-not (Test-Path -LiteralPath $shell32)) { Fail '32-bit Windows PowerShell was not found.' }
    $again = @('-NoProfile', '-NonInteractive', '-ExecutionPolicy', 'Bypass', '-File', $MyInvocation.MyCommand.Path)
    $again += $args
    # Windows PowerShell 5.1 may turn a native program's error output into error records, which
    # 'Stop' would make fatal; the child's outputs and status are passed on as they are.
    $ErrorActionPreference = 'Continue'
    & $shell32 @again
    exit $LASTEXITCODE
}

# The Palm Desktop folder of this Windows user.
$core = Get-ItemProperty -LiteralPath 'HKCU:\Software\U.S. Robotics\Pilot Desktop\Core' -ErrorAction SilentlyContinue
if ($core -eq $null -or [string]::IsNullOrEmpty($core.Path)) { Fail 'Palm Desktop is not set up for this Windows user.' }
$library = Join-Path $core.Path 'InstAide.dll'
if (-not (Test-Path -LiteralPath $library)) { Fail "InstAide.dll was not found in $($core.Path)." }

# The library's functions (ANSI strings; 0 or more means success, a negative value an error).
$source = @"
using System;
using System.Runtime.InteropServices;
using System.Text;
public static class PalmInstAide {
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
    public static extern IntPtr LoadLibraryExW(string path, IntPtr file, uint flags);
    [DllImport("InstAide.dll", CharSet = CharSet.Ansi)]
    public static extern int PltGetUserCount();
    [DllImport("InstAide.dll", CharSet = CharSet.Ansi)]
    public static extern int PltGetUser(uint index, StringBuilder name, ref short size);
    [DllImport("InstAide.dll", CharSet = CharSet.Ansi)]
    public static extern int PltInstallFile(string user, string path);
}
"@

try {
    Add-Type -TypeDefinition $source
    # Loading the library by its full path first makes the later calls find this copy; the
    # altered search path (8) lets it find the Palm Desktop libraries beside it.
    if ([PalmInstAide]::LoadLibraryExW($library, [IntPtr]::Zero, 8) -eq [IntPtr]::Zero) {
        Fail "InstAide.dll could not be loaded from $($core.Path)."
    }

    $count = [PalmInstAide]::PltGetUserCount()
    if ($count -lt 0) { Fail "Palm Desktop could not list its users (error $count)." }
    $users = @()
    for ($index = 0; $index -lt $count; $index++) {
        $size = [int16]256
        $name = New-Object System.Text.StringBuilder 256
        $status = [PalmInstAide]::PltGetUser([uint32]$index, $name, [ref]$size)
        if ($status -lt 0) { Fail "Palm Desktop could not read user $index (error $status)." }
        $users += $name.ToString()
    }

    if ($listUsers) {
        foreach ($user in $users) {
            [Console]::Out.WriteLine('PalmUserBase64=' + [Convert]::ToBase64String($utf8.GetBytes($user)))
        }
        exit 0
    }

    if (-not (Test-Path -LiteralPath $pdbPath -PathType Leaf)) { Fail "The database file was not found: $pdbPath" }
    # User names are compared exactly, case included, as the updater stores them.
    if ($users -cnotcontains $palmUser) { Fail "Palm Desktop has no user named $palmUser." }
    $status = [PalmInstAide]::PltInstallFile($palmUser, $pdbPath)
    if ($status -lt 0) { Fail "Palm Desktop did not queue the file for $palmUser (error $status)." }
    exit 0
}
catch {
    Fail $_.Exception.Message
}
