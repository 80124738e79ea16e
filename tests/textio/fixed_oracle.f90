! Reference renderer for the fixed-layout tests: writes every value read from
! standard input with one edit descriptor under compatible rounding (ties
! away from zero on the exact value), one field per line.
!
! Input: the descriptor (e.g. F6.2), the kind (R4 or R8 for reals given as
! hexadecimal bit patterns, I4 for decimal integers), then one value a line.
program fixed_oracle
  implicit none
  character(len=32) :: descriptor, kind_name
  character(len=48) :: layout
  integer(4) :: bits4, integer4
  integer(8) :: bits8
  integer :: status

  read (*, '(A)') descriptor
  read (*, '(A)') kind_name
  layout = '(RC,' // trim(descriptor) // ')'
  do
    select case (trim(kind_name))
    case ('R4')
      read (*, '(Z8)', iostat=status) bits4
      if (status /= 0) exit
      write (*, layout) transfer(bits4, 1.0_4)
    case ('R8')
      read (*, '(Z16)', iostat=status) bits8
      if (status /= 0) exit
      write (*, layout) transfer(bits8, 1.0_8)
    case ('I4')
      read (*, *, iostat=status) integer4
      if (status /= 0) exit
      write (*, layout) integer4
    case default
      error stop 'unknown kind'
    end select
  end do
end program fixed_oracle
