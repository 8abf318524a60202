import * as lucide from 'lucide-react'
import { memo } from 'react'

// The icons of the camera cards and rows, each drawn again only when its own props change:
// a lucide icon builds its SVG anew on every render, and a card drawn again for a new
// reading would otherwise redraw its half a dozen unchanged icons too.
export const Battery = memo(lucide.Battery)
export const BatteryWarning = memo(lucide.BatteryWarning)
export const CircleCheck = memo(lucide.CircleCheck)
export const CircleStop = memo(lucide.CircleStop)
export const CircleX = memo(lucide.CircleX)
export const Clock = memo(lucide.Clock)
export const HardDrive = memo(lucide.HardDrive)
export const LoaderCircle = memo(lucide.LoaderCircle)
export const OctagonAlert = memo(lucide.OctagonAlert)
export const Pencil = memo(lucide.Pencil)
export const Play = memo(lucide.Play)
export const ServerOff = memo(lucide.ServerOff)
export const Signal = memo(lucide.Signal)
export const Square = memo(lucide.Square)
export const TriangleAlert = memo(lucide.TriangleAlert)
export const Video = memo(lucide.Video)
export const Wifi = memo(lucide.Wifi)
export const WifiOff = memo(lucide.WifiOff)
